#include "host/simulator/call_text.h"

#include <cstdio>
#include <sstream>

namespace kovira::host {

std::string rectText(const VRect& rect) {
    std::ostringstream text;
    text << "(" << rect.top << ", " << rect.left << ", " << rect.bottom << ", " << rect.right << ")";
    return text.str();
}

std::string pointerText(const void* pointer) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", pointer);
    return text;
}

std::string fourCharText(std::uint32_t code) {
    std::string text = "'";
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((code >> shift) & 0xFF);
        text += (c >= 32 && c < 127) ? c : '?';
    }
    return text + "'";
}

}  // namespace kovira::host
