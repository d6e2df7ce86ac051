// Whole files in and out. Reads take regular files only, up to a size; a file
// is written under a temporary name in its own folder and renamed into place,
// so a failed write leaves nothing behind and a name planted there is never followed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kovira::host {

// Throw CliError with "cannot read <what> <path>: <reason>", also for anything
// but a regular file and for a file of more than maxBytes.
std::vector<std::uint8_t> readWholeFile(const std::filesystem::path& path, std::string_view what,
                                        std::size_t maxBytes);
std::string readWholeTextFile(const std::filesystem::path& path, std::string_view what, std::size_t maxBytes);

// The file that will take the place of `path`: made at once (mkstemp in path's
// folder), so that a place that cannot take it is found before any work;
// renamed over path by commit, removed when dropped without one.
class PendingFile {
public:
    // Throws CliError with "cannot write <what> <path>: <reason>".
    PendingFile(std::filesystem::path path, std::string what);
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    // Writes the bytes and renames; throws CliError as above and leaves nothing at path then.
    void commit(std::span<const std::uint8_t> bytes);

private:
    [[noreturn]] void fail(int error);

    std::filesystem::path path_;
    std::string what_;
    std::filesystem::path temporary_;
    int fd_ = -1;
};

// Throws CliError with "cannot write <what> <path>: <reason>"; nothing is left at path then.
void writeWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                    std::string_view what);

// Why a file cannot be read as a whole; empty when it can.
std::string unreadableReason(const std::filesystem::path& path);

}  // namespace kovira::host
