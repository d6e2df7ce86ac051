// White space at the ends of lines read from the plug-in's and the app's text files.
#pragma once

#include <string>
#include <string_view>

namespace kovira {

// Space, tab, line feed, vertical tab, form feed, carriage return. Bytes of
// 0x80 and above never count, whatever the host's locale says.
inline constexpr std::string_view kLineSpace = " \t\n\v\f\r";

inline void trimTrailingSpace(std::string& line) {
    line.erase(line.find_last_not_of(kLineSpace) + 1);
}

inline std::string_view withoutLeadingSpace(std::string_view text) {
    const std::size_t start = text.find_first_not_of(kLineSpace);
    return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

}  // namespace kovira
