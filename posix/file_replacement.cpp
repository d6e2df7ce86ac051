#include "posix/file_replacement.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

#include "posix/eintr.h"

namespace kovira {

namespace {

// Made with the mode a plain create gives (0666 less the umask), without
// touching the umask: the process may be a host whose other threads create files.
int createTemporary(const std::filesystem::path& folder, std::string_view prefix, std::filesystem::path& made) {
    static std::atomic<std::uint64_t> counter{0};
    constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // Not secret, only unlikely to be taken: O_EXCL settles every collision.
        std::uint64_t bits = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^
                             (counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
        std::string name(prefix);
        for (int i = 0; i < 6; ++i) {
            name += kLetters[bits % (sizeof kLetters - 1)];
            bits /= sizeof kLetters - 1;
        }
        const std::filesystem::path path = folder / name;
        const int descriptor = retryOnEintr(
            [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666); });
        if (descriptor >= 0) {
            made = path;
            return descriptor;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

FileReplacement::FileReplacement(std::filesystem::path target, std::string_view temporaryPrefix)
    : target_(std::move(target)) {
    const std::filesystem::path folder = target_.has_parent_path() ? target_.parent_path() : ".";
    descriptor_ = createTemporary(folder, temporaryPrefix, temporary_);
    if (descriptor_ < 0) {
        error_ = errno;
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
