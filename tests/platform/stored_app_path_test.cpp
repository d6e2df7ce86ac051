// The stored app path file in the plug-in's resources.
#include <gtest/gtest.h>

#include <string>

#include "platform/stored_app_path.h"
#include "tests/platform/scripted_platform.h"
#include "tests/support/file_text.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temporary_directory.h"

namespace kovira {
namespace {

class StoredAppPath : public ::testing::Test {
protected:
    std::filesystem::path storedFile() const { return resources_.path() / kStoredPathFileName; }

    test::TemporaryDirectory resources_;
    test::ScriptedPlatform platform_{resources_.path()};
};

// What this shows: without a file there is no path, and nothing is said.
TEST_F(StoredAppPath, NoFileGivesEmptyPath) {
    test::StderrCapture capture;
    EXPECT_EQ(platform_.readStoredAppPath(), "");
    EXPECT_EQ(capture.text(), "");
    EXPECT_TRUE(platform_.messages.empty());
}

// What this shows: the first line is the path, with trailing white space removed and leading kept.
TEST_F(StoredAppPath, FirstLineTrimmedAtTheEnd) {
    const struct {
        const char* name;
        std::string content;
        std::string path;
    } cases[] = {
        {"no line end", "/Applications/Kovira.app", "/Applications/Kovira.app"},
        {"CR LF", "/Applications/Kovira.app\r\n", "/Applications/Kovira.app"},
        {"trailing spaces and tabs", "/Applications/Kovira.app \t \t", "/Applications/Kovira.app"},
        {"vertical tab and form feed", "/Applications/Kovira.app\v\f", "/Applications/Kovira.app"},
        {"leading spaces kept", "  /Applications/Kovira.app", "  /Applications/Kovira.app"},
        {"second line ignored", "/Applications/Kovira.app\n/Other/Kovira.app\n", "/Applications/Kovira.app"},
        {"only a line feed", "\n", ""},
        {"empty file", "", ""},
        {"bytes above 0x7F are not space", "/Apps/Kovira\xA0\x85", "/Apps/Kovira\xA0\x85"},
        {"UTF-8 name", "/Applications/K\xC3\xB6vira.app\n", "/Applications/K\xC3\xB6vira.app"},
    };
    for (const auto& c : cases) {
        test::writeFile(storedFile(), c.content);
        EXPECT_EQ(platform_.readStoredAppPath().native(), c.path) << c.name;
    }
}

// What this shows: a stored path reads back byte for byte, with no line end and no remainder of a longer one.
TEST_F(StoredAppPath, StoreReplacesTheWholeFile) {
    platform_.storeAppPath("/Applications/Some Longer Folder/Kovira.app");
    EXPECT_EQ(test::readFile(storedFile()), "/Applications/Some Longer Folder/Kovira.app");
    platform_.storeAppPath("/Apps/Kovira.app");
    EXPECT_EQ(test::readFile(storedFile()), "/Apps/Kovira.app");
    EXPECT_EQ(platform_.readStoredAppPath(), "/Apps/Kovira.app");
}

// What this shows: an unwritable or unreadable location is neither an exception nor a message.
TEST_F(StoredAppPath, UnusableLocationIsSilent) {
    test::ScriptedPlatform nowhere(resources_.path() / "missing" / "Resources");
    test::StderrCapture capture;
    EXPECT_NO_THROW(nowhere.storeAppPath("/Apps/Kovira.app"));
    EXPECT_EQ(nowhere.readStoredAppPath(), "");
    std::filesystem::create_directories(storedFile());  // a directory where the file should be
    EXPECT_EQ(platform_.readStoredAppPath(), "");
    EXPECT_NO_THROW(platform_.storeAppPath("/Apps/Kovira.app"));
    EXPECT_EQ(capture.text(), "");
    EXPECT_TRUE(nowhere.messages.empty());
}

}  // namespace
}  // namespace kovira
