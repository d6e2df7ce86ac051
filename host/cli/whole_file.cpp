// Whole files in and out; a file is written under a temporary name and renamed.
#include "host/cli/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "host/cli/cli_error.h"
#include "posix/eintr.h"
#include "posix/file_descriptor.h"

namespace kovira::host {
namespace {

std::string errnoText(int error) { return std::strerror(error); }

std::string describe(const std::filesystem::path& path, std::string_view what) {
    return std::string(what) + " " + path.string();
}

std::string bytesText(std::size_t bytes) {
    if (bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MB";
    return std::to_string(bytes) + " bytes";
}

// Why nothing can be written at path; empty when a file may go there.
std::string unwritableReason(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) return "it is a directory";
    const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
    if (!std::filesystem::is_directory(parent, error)) return "no directory " + parent.string();
    if (::access(parent.c_str(), W_OK | X_OK) != 0) return errnoText(errno);
    if (std::filesystem::exists(path, error) && ::access(path.c_str(), W_OK) != 0) return errnoText(errno);
    return {};
}

}  // namespace

std::vector<std::uint8_t> readWholeFile(const std::filesystem::path& path, std::string_view what,
                                        std::size_t maxBytes) {
    const std::string failure = "cannot read " + describe(path, what) + ": ";
    // O_NONBLOCK: a FIFO there must not hold the host in open().
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.isValid()) throw CliError(failure + errnoText(errno));
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) throw CliError(failure + errnoText(errno));
    if (S_ISDIR(status.st_mode)) throw CliError(failure + "it is a directory");
    if (!S_ISREG(status.st_mode)) throw CliError(failure + "not a regular file");
    const std::string tooLarge = failure + "larger than the " + bytesText(maxBytes) + " a " + std::string(what) +
                                 " may have";
    if (static_cast<std::uintmax_t>(status.st_size) > maxBytes) throw CliError(tooLarge);
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t count = retryOnEintr([&] { return ::read(fd.get(), chunk, sizeof chunk); });
        if (count < 0) throw CliError(failure + errnoText(errno));
        if (count == 0) break;
        // The file may have grown since fstat.
        if (bytes.size() + static_cast<std::size_t>(count) > maxBytes) throw CliError(tooLarge);
        bytes.insert(bytes.end(), chunk, chunk + count);
    }
    return bytes;
}

std::string readWholeTextFile(const std::filesystem::path& path, std::string_view what, std::size_t maxBytes) {
    const std::vector<std::uint8_t> bytes = readWholeFile(path, what, maxBytes);
    return std::string(bytes.begin(), bytes.end());
}

PendingFile::PendingFile(std::filesystem::path path, std::string what)
    : path_(std::move(path)), what_(std::move(what)) {
    const std::string failure = "cannot write " + describe(path_, what_) + ": ";
    if (const std::string reason = unwritableReason(path_); !reason.empty()) throw CliError(failure + reason);
    const std::filesystem::path parent = path_.has_parent_path() ? path_.parent_path() : ".";
    std::string name = (parent / ".kovira-host-XXXXXX").native();
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) throw CliError(failure + errnoText(errno));
    temporary_ = name;
    // mkstemp makes the file 0600; the result gets what a plain create would give it.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd_, 0666 & ~mask) != 0) fail(errno);
}

PendingFile::~PendingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void PendingFile::fail(int error) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    throw CliError("cannot write " + describe(path_, what_) + ": " + errnoText(error));
}

void PendingFile::commit(std::span<const std::uint8_t> bytes) {
    if (temporary_.empty()) fail(EBADF);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count =
            retryOnEintr([&] { return ::write(fd_, bytes.data() + written, bytes.size() - written); });
        if (count < 0) fail(errno);
        written += static_cast<std::size_t>(count);
    }
    const int fd = fd_;
    fd_ = -1;
    // A failed close can lose written data.
    if (::close(fd) != 0) fail(errno);
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) fail(errno);
    temporary_.clear();
}

void writeWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                    std::string_view what) {
    PendingFile(path, std::string(what)).commit(bytes);
}

std::string unreadableReason(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return "no such file";
    if (std::filesystem::is_directory(path, error)) return "it is a directory";
    if (!std::filesystem::is_regular_file(path, error)) return "not a regular file";
    if (::access(path.c_str(), R_OK) != 0) return errnoText(errno);
    return {};
}

}  // namespace kovira::host
