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
#include "posix/regular_file.h"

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

// 0 when a file can be made under this name; otherwise why not. A name with
// nothing at it is tried by making it exclusively and removing it again.
int nameRefusal(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) return 0;
    if (errno != ENOENT) return errno;
    const FileDescriptor probe(retryOnEintr(
        [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); }));
    if (!probe.isValid()) return errno == EEXIST ? 0 : errno;
    // Removed only while the name is still the file made here.
    struct stat made {};
    if (::fstat(probe.get(), &made) == 0 && ::lstat(path.c_str(), &status) == 0 && made.st_dev == status.st_dev &&
        made.st_ino == status.st_ino) {
        ::unlink(path.c_str());
    }
    return 0;
}

}  // namespace

std::vector<std::uint8_t> readWholeFile(const std::filesystem::path& path, std::string_view what,
                                        std::size_t maxBytes) {
    const std::string text = readWholeTextFile(path, what, maxBytes);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::string readWholeTextFile(const std::filesystem::path& path, std::string_view what, std::size_t maxBytes) {
    FileRead read = readRegularFile(path, maxBytes);
    if (read.ok()) return std::move(read.bytes);
    const std::string failure = "cannot read " + describe(path, what) + ": ";
    switch (read.problem) {
    case FileReadProblem::isDirectory:
        throw CliError(failure + "it is a directory");
    case FileReadProblem::notRegularFile:
        throw CliError(failure + "not a regular file");
    case FileReadProblem::tooLarge:
        throw CliError(failure + "larger than the " + bytesText(maxBytes) + " a " + std::string(what) + " may have");
    default:
        throw CliError(failure + errnoText(read.error));
    }
}

PendingFile::PendingFile(std::filesystem::path path, std::string what)
    : path_(std::move(path)), what_(std::move(what)) {
    const std::string failure = "cannot write " + describe(path_, what_) + ": ";
    if (const std::string reason = unwritableReason(path_); !reason.empty()) throw CliError(failure + reason);
    replacement_.emplace(path_, ".kovira-host-");
    if (replacement_->error() != 0) throw CliError(failure + errnoText(replacement_->error()));
    registered_.emplace(replacement_->temporaryPath());
    // The name itself is tried now: one the file system cannot take would otherwise fail the rename at the end.
    if (const int error = nameRefusal(path_); error != 0) throw CliError(failure + errnoText(error));
}

PendingFile::~PendingFile() = default;

void PendingFile::commit(std::span<const std::uint8_t> bytes) {
    const int error = replacement_->commit(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    registered_.reset();
    if (error != 0) throw CliError("cannot write " + describe(path_, what_) + ": " + errnoText(error));
}

const std::filesystem::path& PendingFile::temporaryPath() const { return replacement_->temporaryPath(); }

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
