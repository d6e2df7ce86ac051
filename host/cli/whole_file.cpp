// Whole files in and out; a file is written under a temporary name and renamed.
#include "host/cli/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "host/cli/cli_error.h"
#include "ipc/eintr.h"

namespace kovira::host {
namespace {

class ScopedDescriptor {
public:
    explicit ScopedDescriptor(int fd) noexcept : fd_(fd) {}
    ScopedDescriptor(const ScopedDescriptor&) = delete;
    ScopedDescriptor& operator=(const ScopedDescriptor&) = delete;
    ~ScopedDescriptor() { reset(); }
    int get() const noexcept { return fd_; }
    bool is_valid() const noexcept { return fd_ >= 0; }
    // Returns close's errno, 0 when it went well: a failed close can lose written data.
    int reset() noexcept {
        int error = 0;
        if (fd_ >= 0 && ::close(fd_) != 0) error = errno;
        fd_ = -1;
        return error;
    }

private:
    int fd_;
};

std::string errnoText(int error) { return std::strerror(error); }

std::string describe(const std::filesystem::path& path, std::string_view what) {
    return std::string(what) + " " + path.string();
}

}  // namespace

std::vector<std::uint8_t> readWholeFile(const std::filesystem::path& path, std::string_view what) {
    if (std::filesystem::is_directory(path)) {
        throw CliError("cannot read " + describe(path, what) + ": it is a directory");
    }
    ScopedDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.is_valid()) throw CliError("cannot read " + describe(path, what) + ": " + errnoText(errno));
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t count = retryOnEintr([&] { return ::read(fd.get(), chunk, sizeof chunk); });
        if (count < 0) throw CliError("cannot read " + describe(path, what) + ": " + errnoText(errno));
        if (count == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + count);
    }
    return bytes;
}

std::string readWholeTextFile(const std::filesystem::path& path, std::string_view what) {
    const std::vector<std::uint8_t> bytes = readWholeFile(path, what);
    return std::string(bytes.begin(), bytes.end());
}

void writeWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                    std::string_view what) {
    const std::string failure = "cannot write " + describe(path, what) + ": ";
    std::filesystem::path temporary = path;
    temporary += ".partial-" + std::to_string(::getpid());
    ScopedDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.is_valid()) throw CliError(failure + errnoText(errno));

    auto fail = [&](int error) {
        fd.reset();
        ::unlink(temporary.c_str());
        throw CliError(failure + errnoText(error));
    };
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count =
            retryOnEintr([&] { return ::write(fd.get(), bytes.data() + written, bytes.size() - written); });
        if (count < 0) fail(errno);
        written += static_cast<std::size_t>(count);
    }
    if (const int error = fd.reset(); error != 0) fail(error);
    if (::rename(temporary.c_str(), path.c_str()) != 0) fail(errno);
}

std::string unwritableReason(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) return "it is a directory";
    const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
    if (!std::filesystem::is_directory(parent, error)) return "no directory " + parent.string();
    if (::access(parent.c_str(), W_OK | X_OK) != 0) return errnoText(errno);
    if (std::filesystem::exists(path, error) && ::access(path.c_str(), W_OK) != 0) return errnoText(errno);
    return {};
}

std::string unreadableReason(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return "no such file";
    if (std::filesystem::is_directory(path, error)) return "it is a directory";
    if (::access(path.c_str(), R_OK) != 0) return errnoText(errno);
    return {};
}

}  // namespace kovira::host
