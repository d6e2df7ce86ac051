#include "posix/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "posix/eintr.h"
#include "posix/file_descriptor.h"

namespace kovira {

namespace {

FileRead failed(FileReadProblem problem, int error = 0) {
    FileRead result;
    result.problem = problem;
    result.error = error;
    return result;
}

FileReadProblem kindProblem(mode_t mode) {
    if (S_ISDIR(mode)) {
        return FileReadProblem::isDirectory;
    }
    return S_ISREG(mode) ? FileReadProblem::none : FileReadProblem::notRegularFile;
}

FileRead readBounded(const std::filesystem::path& path, std::size_t maxBytes, bool wholeOnly) {
    // Looked at before the open too: opening some devices does something by itself.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return failed(FileReadProblem::cannotOpen, errno);
    }
    if (const FileReadProblem problem = kindProblem(status.st_mode); problem != FileReadProblem::none) {
        return failed(problem);
    }
    // O_NONBLOCK: a FIFO swapped in since the stat must not hold the caller in open().
    const FileDescriptor file(
        retryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); }));
    if (!file.isValid()) {
        return failed(FileReadProblem::cannotOpen, errno);
    }
    if (::fstat(file.get(), &status) != 0) {
        return failed(FileReadProblem::cannotRead, errno);
    }
    if (const FileReadProblem problem = kindProblem(status.st_mode); problem != FileReadProblem::none) {
        return failed(problem);
    }
    const auto size = static_cast<std::uintmax_t>(std::max<off_t>(status.st_size, 0));
    if (wholeOnly && size > maxBytes) {
        return failed(FileReadProblem::tooLarge);
    }
    // Whole files get one byte more than allowed, to see one that grew since
    // fstat; /proc and the like report 0 and still have content.
    const std::size_t limit = wholeOnly ? maxBytes + 1 : maxBytes;
    FileRead result;
    result.bytes.resize(std::min<std::uintmax_t>(limit, std::max<std::uintmax_t>(size + 1, 4096)));
    std::size_t length = 0;
    while (length < limit) {
        if (length == result.bytes.size()) {
            result.bytes.resize(std::min(limit, 2 * result.bytes.size()));
        }
        const ssize_t count = retryOnEintr(
            [&] { return ::read(file.get(), result.bytes.data() + length, result.bytes.size() - length); });
        if (count < 0) {
            return failed(FileReadProblem::cannotRead, errno);
        }
        if (count == 0) {
            break;
        }
        length += static_cast<std::size_t>(count);
    }
    if (wholeOnly && length > maxBytes) {
        return failed(FileReadProblem::tooLarge);
    }
    result.bytes.resize(length);
    return result;
}

}  // namespace

FileRead readRegularFile(const std::filesystem::path& path, std::size_t maxBytes) {
    return readBounded(path, maxBytes, true);
}

FileRead readRegularFileStart(const std::filesystem::path& path, std::size_t maxBytes) {
    return readBounded(path, maxBytes, false);
}

}  // namespace kovira
