// Whole files as text: the inputs a test lays out and the outputs it reads back.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kovira::test {

// Replaces the file with `content`, making the folders above it; throws
// std::runtime_error when the file cannot be written.
void writeFile(const std::filesystem::path& path, std::string_view content);
// The whole file; none when it cannot be opened.
std::optional<std::string> readFileIfPresent(const std::filesystem::path& path);
// The whole file; empty when it cannot be opened.
std::string readFile(const std::filesystem::path& path);

}  // namespace kovira::test
