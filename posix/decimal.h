// Numbers written by programs for programs: plain decimal digits only.
#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>
#include <system_error>

namespace kovira {

// The value of text when it is nothing but decimal digits (no sign, no
// space, nothing after them) and fits Number; none otherwise.
template <std::integral Number>
std::optional<Number> parseDecimal(std::string_view text) {
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return std::nullopt;
    }
    Number value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc{} || stop != end) {
        return std::nullopt;
    }
    return value;
}

}  // namespace kovira
