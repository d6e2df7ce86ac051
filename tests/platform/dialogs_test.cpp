// The terminal dialogs (Linux's, and a Mac test build's) in real processes.
#include <gtest/gtest.h>

#include <string>

#include "tests/platform/probe_process.h"
#include "tests/platform/terminal_dialog_platform.h"
#include "tests/support/process_runner.h"
#include "tests/support/stderr_capture.h"

namespace kovira {
namespace {

const std::filesystem::path kProbe = KOVIRA_PLATFORM_PROBE;

// What this shows: the chooser prompts on the terminal, saying what to enter, and
// takes one line; an empty line or end of input cancels, an overlong path is cut
// to 1023 bytes, and the executable inside a bundle stands for its bundle.
TEST(TerminalChooser, AnswersTypedOnTheTerminal) {
    const std::string longPath = "/" + std::string(1499, 'p');
    const std::string app = KOVIRA_REFERENCE_APP_BUNDLE_DIR;
    const struct {
        const char* name;
        std::string keys;
        std::string result;
    } cases[] = {
        {"a path", "/Applications/Kovira.app\n", "/Applications/Kovira.app"},
        {"a path with spaces", "/Applications/My Apps/Kovira.app\n", "/Applications/My Apps/Kovira.app"},
        {"an empty line", "\n", "!"},
        {"end of input", "\x04", "!"},
        {"1500 bytes", longPath + "\n", longPath.substr(0, 1023)},
        {"the executable inside a bundle", app + "/Contents/MacOS/KoviraApp\n", app},
        {"a file not inside a bundle's Contents/MacOS", app + "/Contents/Info.plist\n", app + "/Contents/Info.plist"},
    };
    for (const auto& c : cases) {
        test::TerminalSession session(kProbe, {"ask"});
        const std::string prompt = session.readUntil("cancels): ");
        ASSERT_NE(prompt.find("Select Kovira app path (the app's bundle folder"), std::string::npos)
            << c.name << ": " << prompt;
        session.type(c.keys);
        const std::string answer = session.readUntil("]\r\n");
        EXPECT_NE(answer.find("[" + c.result + "]"), std::string::npos) << c.name << ": " << answer;
        EXPECT_EQ(session.finish(), test::ProcessExit::withCode(0)) << c.name;
    }
}

// What this shows: on a terminal the alert shows its text and returns only after Enter.
TEST(TerminalAlert, WaitsForEnter) {
    test::TerminalSession session(kProbe, {"alert", "Selected path is not valid Kovira app"});
    const std::string shown = session.readUntil("Press Enter");
    EXPECT_NE(shown.find("Selected path is not valid Kovira app"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("[returned]"), std::string::npos) << shown;
    session.type("\n");
    EXPECT_NE(session.readUntil("[returned]").find("[returned]"), std::string::npos);
    EXPECT_EQ(session.finish(), test::ProcessExit::withCode(0));
}

// What this shows: without a terminal the alert is a line on standard error and returns
// at once, and the chooser cancels.
TEST(NoTerminal, AlertReturnsAndChooserCancels) {
    test::TerminalDialogsPlatform platform;
    test::StderrCapture capture;
    platform.showMessage("Unknown exception occured");
    EXPECT_EQ(capture.text(), "Unknown exception occured\n");
    EXPECT_EQ(platform.askAppPath(), "!");
}

}  // namespace
}  // namespace kovira
