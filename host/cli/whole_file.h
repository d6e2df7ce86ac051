// Whole files in and out; a file is written under a temporary name and renamed,
// so a failed write leaves nothing behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kovira::host {

// Throw CliError with "cannot read <what> <path>: <reason>".
std::vector<std::uint8_t> readWholeFile(const std::filesystem::path& path, std::string_view what);
std::string readWholeTextFile(const std::filesystem::path& path, std::string_view what);

// Throws CliError with "cannot write <what> <path>: <reason>"; nothing is left at path then.
void writeWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                    std::string_view what);

// Why a file could not be written there, checked before any work is done; empty when it can.
std::string unwritableReason(const std::filesystem::path& path);
// Why a file cannot be read; empty when it can.
std::string unreadableReason(const std::filesystem::path& path);

}  // namespace kovira::host
