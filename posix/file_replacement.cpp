#include "posix/file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "posix/eintr.h"

namespace kovira {

FileReplacement::FileReplacement(std::filesystem::path target, std::string_view temporaryPrefix)
    : target_(std::move(target)) {
    const std::filesystem::path folder = target_.has_parent_path() ? target_.parent_path() : ".";
    std::string name = (folder / (std::string(temporaryPrefix) + "XXXXXX")).native();
    descriptor_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (descriptor_ < 0) {
        error_ = errno;
        return;
    }
    temporary_ = name;
    // mkstemp makes the file 0600; the result gets what a plain create would give it.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(descriptor_, 0666 & ~mask) != 0) {
        fail(errno);
    }
}

FileReplacement::~FileReplacement() {
    fail(0);
}

void FileReplacement::fail(int error) noexcept {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
    if (error_ == 0) {
        error_ = error;
    }
}

int FileReplacement::commit(std::string_view bytes) {
    if (temporary_.empty()) {
        if (error_ == 0) {
            error_ = EBADF;
        }
        return error_;
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count =
            retryOnEintr([&] { return ::write(descriptor_, bytes.data() + written, bytes.size() - written); });
        if (count <= 0) {
            fail(count < 0 ? errno : EIO);
            return error_;
        }
        written += static_cast<std::size_t>(count);
    }
    const int descriptor = descriptor_;
    descriptor_ = -1;
    // A failed close can lose what was written.
    if (::close(descriptor) != 0) {
        fail(errno);
        return error_;
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        fail(errno);
        return error_;
    }
    temporary_.clear();
    return 0;
}

int replaceFile(const std::filesystem::path& target, std::string_view bytes, std::string_view temporaryPrefix) {
    FileReplacement replacement(target, temporaryPrefix);
    return replacement.error() != 0 ? replacement.error() : replacement.commit(bytes);
}

}  // namespace kovira
