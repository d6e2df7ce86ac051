// One string of a bundle's Contents/Info.plist, XML or binary, read with libplist.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kovira {

// Larger than any real Info.plist; a bigger file is not read at all.
inline constexpr std::uintmax_t kMaxInfoPlistBytes = 1 << 20;

// The string stored under `key` in the property list's top-level dictionary;
// none when the file is not a regular file of at most kMaxInfoPlistBytes, is
// not a property list, is a binary one beyond BinaryPlistBounds, or has no
// string under that key.
std::optional<std::string> readInfoPlistString(const std::filesystem::path& plistFile, std::string_view key);

}  // namespace kovira
