// The Linux platform's terminal dialogs and its own bundle, in real processes.
#include <gtest/gtest.h>

#include <string>

#include "kovira/build_config.h"
#include "platform/linux/linux_platform.h"
#include "tests/platform/probe_process.h"
#include "tests/platform/temp_bundle.h"
#include "tests/support/file_text.h"
#include "tests/support/process_runner.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temporary_directory.h"

namespace kovira {
namespace {

const std::filesystem::path kProbe = KOVIRA_PLATFORM_PROBE;

// What this shows: the chooser prompts on the terminal and takes one line; an empty
// line or end of input cancels, and an overlong path is cut to 1023 bytes.
TEST(TerminalChooser, AnswersTypedOnTheTerminal) {
    const std::string longPath = "/" + std::string(1499, 'p');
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
    };
    for (const auto& c : cases) {
        test::TerminalSession session(kProbe, {"ask"});
        const std::string prompt = session.readUntil("Select Kovira app path");
        ASSERT_NE(prompt.find("Select Kovira app path"), std::string::npos) << c.name << ": " << prompt;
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
    LinuxPlatform platform;
    test::StderrCapture capture;
    platform.showMessage("Unknown exception occured");
    EXPECT_EQ(capture.text(), "Unknown exception occured\n");
    EXPECT_EQ(platform.askAppPath(), "!");
}

class PluginResources : public ::testing::Test {
protected:
    // A copy of the probe placed where the plug-in module sits in its bundle.
    std::filesystem::path placeProbe(const std::filesystem::path& bundle, const std::string& identifier) {
        test::writeFile(bundle / "Contents" / "Info.plist", test::infoPlistWith("CFBundleIdentifier", identifier));
        const std::filesystem::path probe = bundle / "Contents" / "MacOS" / "KoviraPlugin";
        std::filesystem::create_directories(probe.parent_path());
        std::filesystem::copy_file(kProbe, probe);
        return probe;
    }

    test::TemporaryDirectory dir_;
};

// What this shows: inside its bundle the module finds Contents/Resources, absolute, and says so.
TEST_F(PluginResources, FoundFromTheModulesOwnPath) {
    const std::filesystem::path bundle = dir_.path() / "KoviraPlugin.plugin";
    const test::ProcessRun output = test::runProcess(placeProbe(bundle, kBundleIdentifier), {"resources"});
    const std::string resources = (bundle / "Contents" / "Resources").native();
    EXPECT_EQ(output.out, "[" + resources + "]\n");
    EXPECT_EQ(output.err, "Found resources directory: " + resources + "\n");
}

// What this shows: a module outside a bundle of the plug-in's identifier gets the message and no path.
TEST_F(PluginResources, NotFoundOutsideThePluginBundle) {
    const test::ProcessRun stranger =
        test::runProcess(placeProbe(dir_.path() / "Other.plugin", "com.example.other"), {"resources"});
    EXPECT_EQ(stranger.out, "[]\n");
    EXPECT_EQ(stranger.err, "Plugin bundle is not found!\n");

    LinuxPlatform platform;
    test::StderrCapture capture;
    EXPECT_EQ(platform.resourcesDir(), "") << "the test program is in no bundle";
    EXPECT_EQ(capture.text(), "Plugin bundle is not found!\n");
}

// What this shows: a resources path of 1024 bytes or more fails the conversion.
TEST_F(PluginResources, OverlongPathFailsTheConversion) {
    std::filesystem::path deep = dir_.path();
    while (deep.native().size() < 1010) {
        deep /= std::string(100, 'd');
    }
    const test::ProcessRun output =
        test::runProcess(placeProbe(deep / "KoviraPlugin.plugin", kBundleIdentifier), {"resources"});
    EXPECT_EQ(output.out, "[]\n");
    EXPECT_EQ(output.err, "Url to FS conversion failed\n");
}

}  // namespace
}  // namespace kovira
