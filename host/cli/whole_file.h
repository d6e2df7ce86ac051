// Whole files in and out. Reads take regular files only, up to a size; a file
// is written under a temporary name in its own folder and renamed into place,
// so a failed write leaves nothing behind and a name planted there is never followed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/cli/temporary_cleanup.h"
#include "posix/file_replacement.h"

namespace kovira::host {

// Throw CliError with "cannot read <what> <path>: <reason>", also for anything
// but a regular file and for a file of more than maxBytes.
std::vector<std::uint8_t> readWholeFile(const std::filesystem::path& path, std::string_view what,
                                        std::size_t maxBytes);
std::string readWholeTextFile(const std::filesystem::path& path, std::string_view what, std::size_t maxBytes);

// The file that will take the place of `path`: made at once (mkstemp in path's
// folder) and the name tried, so that a place or a name that cannot take it is
// found before any work; renamed over path by commit, removed when dropped
// without one or when a signal ends the process.
class PendingFile {
public:
    // Throws CliError with "cannot write <what> <path>: <reason>".
    PendingFile(std::filesystem::path path, std::string what);
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    // Writes the bytes and renames; throws CliError as above and leaves nothing at path then.
    void commit(std::span<const std::uint8_t> bytes);
    // Empty once committed.
    const std::filesystem::path& temporaryPath() const;

private:
    std::filesystem::path path_;
    std::string what_;
    // In this order, so that the temporary is removed before the signal handlers forget it.
    std::optional<RegisteredTemporary> registered_;
    std::optional<FileReplacement> replacement_;
};

// Throws CliError with "cannot write <what> <path>: <reason>"; nothing is left at path then.
void writeWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                    std::string_view what);

// Why a file cannot be read as a whole; empty when it can.
std::string unreadableReason(const std::filesystem::path& path);

}  // namespace kovira::host
