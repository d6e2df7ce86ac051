// Message bytes made safe for a window system that accepts only UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace kovira {

// The text unchanged when it is valid UTF-8; otherwise every byte that does
// not start a valid sequence becomes U+FFFD, so an alert never comes up empty.
std::string toValidUtf8(std::string_view text);

}  // namespace kovira
