// One string of an Info.plist, XML or binary, and the files that are not read at all.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/linux/info_plist.h"
#include "tests/platform/temp_bundle.h"
#include "tests/support/file_text.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/watchdog.h"

namespace kovira {
namespace {

namespace fs = std::filesystem;

const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
const std::string kTail = "</dict>\n</plist>\n";

std::string xml(const std::string& dictBody) { return kHead + dictBody + kTail; }

// An XML list of exactly `size` bytes holding CFBundleExecutable "K"; a comment fills it up.
std::string xmlOfSize(std::size_t size) {
    const std::string entry = "<key>CFBundleExecutable</key><string>K</string>";
    const std::string frame = kHead + entry + "<!--" + "-->" + kTail;
    return kHead + entry + "<!--" + std::string(size - frame.size(), ' ') + "-->" + kTail;
}

struct PlistCase {
    const char* name;
    std::function<void(const fs::path&)> make;  // lays out the file at the path
    std::optional<std::string> executable;
};

void text(const fs::path& path, const std::string& content) { test::writeFile(path, content); }

// What this shows: the CFBundleExecutable string of XML and binary lists, and none from
// files that are faulty, too large or not regular files (a FIFO among them, read without waiting).
TEST(InfoPlist, ReadsTheTopLevelStringOfRegularFilesOnly) {
    const test::TemporaryDirectory dir;
    const PlistCase cases[] = {
        {"XML", [](const fs::path& p) { text(p, test::infoPlistWith("CFBundleExecutable", "KoviraApp")); }, "KoviraApp"},
        {"binary", [](const fs::path& p) { text(p, test::binaryInfoPlistWith("CFBundleExecutable", "KoviraApp")); },
         "KoviraApp"},
        {"binary, non-ASCII", [](const fs::path& p) { text(p, test::binaryInfoPlistWith("CFBundleExecutable", "K\xC3\xA9")); },
         "K\xC3\xA9"},
        {"XML entities", [](const fs::path& p) { text(p, xml("<key>CFBundleExecutable</key><string>A&amp;B&#67;</string>")); },
         "A&BC"},
        {"after other entries",
         [](const fs::path& p) {
             text(p, xml("<key>Types</key><array><dict><key>CFBundleExecutable</key><string>Inner</string></dict></array>"
                         "<key>CFBundleExecutable</key><string>Outer</string>"));
         },
         "Outer"},
        {"key only in a nested dict",
         [](const fs::path& p) { text(p, xml("<key>Sub</key><dict><key>CFBundleExecutable</key><string>In</string></dict>")); },
         std::nullopt},
        {"value not a string", [](const fs::path& p) { text(p, xml("<key>CFBundleExecutable</key><integer>7</integer>")); },
         std::nullopt},
        {"key with other case", [](const fs::path& p) { text(p, test::infoPlistWith("cfbundleexecutable", "K")); },
         std::nullopt},
        {"top level an array", [](const fs::path& p) { text(p, "<plist version=\"1.0\"><array><string>K</string></array></plist>"); },
         std::nullopt},
        {"not a property list", [](const fs::path& p) { text(p, "CFBundleExecutable = KoviraApp"); }, std::nullopt},
        {"empty file", [](const fs::path& p) { text(p, ""); }, std::nullopt},
        {"truncated XML", [](const fs::path& p) { text(p, kHead + "<key>CFBundleExecutable</key><stri"); }, std::nullopt},
        {"truncated binary",
         [](const fs::path& p) {
             const std::string whole = test::binaryInfoPlistWith("CFBundleExecutable", "KoviraApp");
             text(p, whole.substr(0, whole.size() - 12));
         },
         std::nullopt},
        {"exactly the size limit", [](const fs::path& p) { text(p, xmlOfSize(kMaxInfoPlistBytes)); }, "K"},
        {"one byte over the limit", [](const fs::path& p) { text(p, xmlOfSize(kMaxInfoPlistBytes + 1)); }, std::nullopt},
        {"symlink to a list",
         [&](const fs::path& p) {
             text(dir.path() / "real.plist", test::infoPlistWith("CFBundleExecutable", "Linked"));
             fs::create_symlink(dir.path() / "real.plist", p);
         },
         "Linked"},
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, std::nullopt},
        {"directory", [](const fs::path& p) { fs::create_directory(p); }, std::nullopt},
        {"missing", [](const fs::path&) {}, std::nullopt},
    };
    const test::Watchdog watchdog("reading the Info.plist cases", std::chrono::seconds(60));
    int index = 0;
    for (const PlistCase& c : cases) {
        const fs::path path = dir.path() / ("Info-" + std::to_string(index++) + ".plist");
        c.make(path);
        EXPECT_EQ(readInfoPlistString(path, "CFBundleExecutable"), c.executable) << c.name;
    }
}

}  // namespace
}  // namespace kovira
