// Small files read whole (or their first bytes) from places another program
// may have prepared: the open never blocks, only regular files are read, and
// never more than the caller's limit.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace kovira {

enum class FileReadProblem { none, cannotOpen, isDirectory, notRegularFile, tooLarge, cannotRead };

struct FileRead {
    std::string bytes;
    FileReadProblem problem = FileReadProblem::none;
    // errno for cannotOpen and cannotRead.
    int error = 0;

    bool ok() const noexcept { return problem == FileReadProblem::none; }
};

// The whole file when it is a regular file of at most maxBytes. Links are
// followed (a bundle may be reached through them); a FIFO, a device or a
// directory is refused without a byte read, a longer file as tooLarge.
FileRead readRegularFile(const std::filesystem::path& path, std::size_t maxBytes);

// At most the first maxBytes of a regular file, however long it is.
FileRead readRegularFileStart(const std::filesystem::path& path, std::size_t maxBytes);

}  // namespace kovira
