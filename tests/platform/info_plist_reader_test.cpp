// Reading one string of an XML property list, and the message text made safe for alerts.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/linux/info_plist_reader.h"
#include "platform/utf8_text.h"

namespace kovira {
namespace {

const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

std::string plist(const std::string& dictBody) {
    return kHead + "<dict>\n" + dictBody + "\n</dict>\n</plist>\n";
}

struct PlistCase {
    const char* name;
    std::string text;
    std::optional<std::string> executable;
};

// What this shows: the CFBundleExecutable value in well-formed lists, and none in faulty ones.
TEST(InfoPlistReader, FindsTheTopLevelString) {
    const PlistCase cases[] = {
        {"the entry alone", plist("<key>CFBundleExecutable</key><string>KoviraApp</string>"), "KoviraApp"},
        {"after other entries",
         plist("<key>CFBundleName</key>\n\t<string>Kovira</string>\n\t<key>CFBundleExecutable</key>\n\t"
               "<string>KoviraApp</string>"),
         "KoviraApp"},
        {"after nested containers",
         plist("<key>Types</key><array><dict><key>CFBundleExecutable</key><string>Inner</string></dict>"
               "<string>x</string></array><key>Flag</key><true/>"
               "<key>CFBundleExecutable</key><string>Outer</string>"),
         "Outer"},
        {"entities and character references",
         plist("<key>CFBundleExecutable</key><string>A&amp;B &lt;&#67;&#x44;&gt; &quot;&apos;&#xE9;</string>"),
         "A&B <CD> \"'\xC3\xA9"},
        {"CDATA and comments", plist("<!-- x --><key>CFBundleExecutable</key><!-- y --><string>Ko<![CDATA[vi<>]]>ra</string>"),
         "Kovi<>ra"},
        {"self-closed string", plist("<key>CFBundleExecutable</key><string/>"), ""},
        {"first of a repeated key",
         plist("<key>CFBundleExecutable</key><string>First</string><key>CFBundleExecutable</key><string>Second</string>"),
         "First"},
        {"dict without plist element", "<dict><key>CFBundleExecutable</key><string>Bare</string></dict>", "Bare"},
        {"no such key", plist("<key>CFBundleName</key><string>Kovira</string>"), std::nullopt},
        {"key only in a nested dict", plist("<key>Sub</key><dict><key>CFBundleExecutable</key><string>In</string></dict>"),
         std::nullopt},
        {"value not a string", plist("<key>CFBundleExecutable</key><integer>7</integer>"), std::nullopt},
        {"key with other case", plist("<key>cfbundleexecutable</key><string>KoviraApp</string>"), std::nullopt},
        {"empty text", "", std::nullopt},
        {"binary list", std::string("bplist00\xD1\x01\x02", 11), std::nullopt},
        {"unterminated string", plist("<key>CFBundleExecutable</key><string>Kovi"), std::nullopt},
        {"truncated in a tag", kHead + "<dict><key>CFBundleExecutable</key><stri", std::nullopt},
        {"unknown entity", plist("<key>CFBundleExecutable</key><string>&nbsp;</string>"), std::nullopt},
        {"reference to zero", plist("<key>CFBundleExecutable</key><string>&#0;</string>"), std::nullopt},
        {"reference to a surrogate", plist("<key>CFBundleExecutable</key><string>&#xD800;</string>"), std::nullopt},
        {"reference beyond Unicode", plist("<key>CFBundleExecutable</key><string>&#x110000;</string>"), std::nullopt},
        {"text between entries", plist("stray<key>CFBundleExecutable</key><string>KoviraApp</string>"), std::nullopt},
        {"unclosed comment", kHead + "<!-- <dict>", std::nullopt},
        {"deep nesting before the entry", plist("<key>Deep</key>" + std::string(20000, '<') ), std::nullopt},
    };
    for (const PlistCase& c : cases) {
        EXPECT_EQ(readPlistString(c.text, "CFBundleExecutable"), c.executable) << c.name;
    }
}

// What this shows: nesting is counted, not recursed into, so a very deep list cannot exhaust the stack.
TEST(InfoPlistReader, DeepNestingIsSkipped) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) {
        deep += "<array>";
    }
    for (int i = 0; i < 100000; ++i) {
        deep += "</array>";
    }
    EXPECT_EQ(readPlistString(plist("<key>Deep</key>" + deep + "<key>CFBundleExecutable</key><string>K</string>"),
                              "CFBundleExecutable"),
              "K");
}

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
