// One string value of a bundle's XML property list (Contents/Info.plist),
// read the way the bundle services would: the key of the top-level dictionary.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kovira {

// The string stored under `key` in the top-level <dict>; none when the text is
// not a well-formed XML property list up to that entry, the key is absent or
// its value is not a <string>. The first entry of a repeated key counts.
std::optional<std::string> readPlistString(std::string_view plistText, std::string_view key);

}  // namespace kovira
