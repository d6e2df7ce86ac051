// Bad input quoted in a message: short, and every byte shown as it is or escaped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kovira::host {

// The most of a bad line or argument a message quotes.
inline constexpr std::size_t kShownPrefixBytes = 64;

// text in quotes, bytes outside printable ASCII as \xHH; a longer text
// is cut to its first kShownPrefixBytes and marked with "..." and its length.
std::string shownText(std::string_view text, char quote = '"');

}  // namespace kovira::host
