#include "host/cli/shown_text.h"

#include <cstdio>

namespace kovira::host {

std::string shownText(std::string_view text, char quote) {
    std::string shown(1, quote);
    for (char c : text.substr(0, kShownPrefixBytes)) {
        if (c >= 0x20 && c <= 0x7E) {
            shown += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
            shown += escaped;
        }
    }
    shown += quote;
    if (text.size() > kShownPrefixBytes) shown += "... (" + std::to_string(text.size()) + " bytes)";
    return shown;
}

}  // namespace kovira::host
