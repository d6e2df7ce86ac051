// Message text made safe for alerts.
#include <gtest/gtest.h>

#include <string>

#include "platform/utf8_text.h"

namespace kovira {
namespace {

// What this shows: valid UTF-8 passes unchanged; each byte that starts no valid sequence becomes U+FFFD.
TEST(Utf8Text, InvalidBytesAreReplaced) {
    const std::string replacement = "\xEF\xBF\xBD";
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"ASCII", "Selected path is not valid Kovira app", "Selected path is not valid Kovira app"},
        {"two-, three- and four-byte forms", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"lone continuation byte", "a\x80z", "a" + replacement + "z"},
        {"overlong slash", "\xC0\xAF", replacement + replacement},
        {"encoded surrogate", "\xED\xA0\x80", replacement + replacement + replacement},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},
        {"truncated at the end", "ok\xE2\x82", "ok" + replacement + replacement},
        {"Latin-1 text", "caf\xE9", "caf" + replacement},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toValidUtf8(c.text), c.shown) << c.name;
    }
}

}  // namespace
}  // namespace kovira
