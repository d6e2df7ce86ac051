// The Start selector end to end: the real module loaded by the simulated host,
// the test app as a real child process, the worker behind the wait window.
#include <gtest/gtest.h>
#if defined(__APPLE__)
#include <util.h>  // forkpty
#else
#include <pty.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/simulator/host_simulator.h"
#include "host/simulator/plugin_module.h"
#include "hostapi/host_interface.h"
#include "platform/stored_app_path.h"
#include "platform/user_settings_dir.h"
#include "tests/start_flow/start_flow_fixture.h"
#include "tests/support/build_paths.h"
#include "tests/support/plugin_bundle_copy.h"
#include "tests/support/process_probe.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/test_app_control.h"
#include "tests/support/watchdog.h"

namespace kovira::test {
namespace {

// What this shows: a cancelled chooser ends the Start with -128 before the
// document is read, and no wait window is shown.
TEST_F(StartFlowTest, CancelledChooserReadsNothing) {
    const StartOutcome outcome = start(gradientDocument(plugInModeRGBColor, 8, 6, 4));

    EXPECT_EQ(outcome.result, userCanceledErr);
    EXPECT_EQ(outcome.advanceStateCalls, 0);
    EXPECT_EQ(outcome.messages.find("Awaiting data from Kovira app"), std::string::npos) << outcome.messages;
    EXPECT_EQ(outcome.document, gradientDocument(plugInModeRGBColor, 8, 6, 4));
    EXPECT_TRUE(outcome.violations.empty()) << testing::PrintToString(outcome.violations);
    EXPECT_FALSE(storedAnywhere()) << "a cancel stores nothing";
}

// What this shows: the retouched pixels land in the document inside the
// filter rectangle only, the rectangles are cleared, and the style is recorded.
TEST_F(StartFlowTest, SuccessWritesBackAndClearsTheRectangles) {
    useTestApp({"map", "invert-image", "status 1", "status n", "exit 0"});
    const Document original = gradientDocument(plugInModeRGBColor, 8, 9, 7, 1);
    const VRect filterRect{1, 2, 6, 8};

    const StartOutcome outcome = start(original, {.rowPadding = 3, .filterRect = filterRect});

    ASSERT_EQ(outcome.result, noErr) << outcome.messages;
    EXPECT_EQ(text(outcome.inRect), text(kNoRect));
    EXPECT_EQ(text(outcome.outRect), text(kNoRect));
    EXPECT_EQ(text(outcome.maskRect), text(kNoRect));
    EXPECT_EQ(outcome.advanceStateCalls, 1);
    for (int y = 0; y < original.height(); ++y) {
        for (int x = 0; x < original.width(); ++x) {
            const bool inside = y >= filterRect.top && y < filterRect.bottom && x >= filterRect.left &&
                                x < filterRect.right;
            for (int plane = 0; plane < original.planes(); ++plane) {
                const double before = original.sample(x, y, plane);
                const double expected = inside && plane < 3 ? 255 - before : before;
                ASSERT_EQ(outcome.document.sample(x, y, plane), expected)
                    << "pixel " << x << "," << y << " plane " << plane;
            }
        }
    }
    EXPECT_EQ(outcome.descriptor, Descriptor({{kStyleKey, kStyleType, fourCharCode("KVRn")}}));
    EXPECT_TRUE(outcome.violations.empty()) << testing::PrintToString(outcome.violations);
}


// What this shows: every mode and depth the plug-in takes gets its pixels written
// back, whichever status channel the app speaks.
TEST_F(StartFlowTest, EverySupportedModeAndDepthIsWrittenBack) {
    const ModeCase cases[] = {
        {"gray 8", plugInModeGrayScale, 8},    {"RGB 8", plugInModeRGBColor, 8},
        {"CMYK 8", plugInModeCMYKColor, 8},    {"HSL 8", plugInModeHSLColor, 8},
        {"HSB 8", plugInModeHSBColor, 8},      {"duotone 8", plugInModeDuotone, 8},
        {"Lab 8", plugInModeLabColor, 8},      {"gray 16", plugInModeGray16, 16},
        {"RGB 16", plugInModeRGB48, 16},       {"Lab 16", plugInModeLab48, 16},
        {"CMYK 16", plugInModeCMYK64, 16},     {"duotone 16", plugInModeDuotone16, 16},
        {"RGB 32", plugInModeRGB96, 32},
    };
    for (const char* versionText : {kOutFdVersionText, kStdoutVersionText}) {
        for (const ModeCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (versionText == kOutFdVersionText ? ", --outfd" : ", stdout"));
            useTestApp({"map", "invert-image", "status 1", "status f", "exit 0"}, versionText);
            const Document original = gradientDocument(c.mode, c.depth, 5, 4);

            const StartOutcome outcome = start(original);

            ASSERT_EQ(outcome.result, noErr) << outcome.messages;
            EXPECT_NE(outcome.document, original) << "nothing was written back";
            EXPECT_EQ(text(outcome.outRect), text(kNoRect));
            EXPECT_TRUE(outcome.violations.empty()) << testing::PrintToString(outcome.violations);
        }
    }
}

struct FailureCase {
    const char* name;
    std::vector<std::string> script;
    int16 result;
    const char* message;  // shown to the user; empty when none is expected
};

// What this shows: whatever the app does short of success, the document stays as
// it was, the rectangles stay as the image read set them, and the user is told why.
TEST_F(StartFlowTest, AppOutcomesOtherThanSuccessLeaveTheDocument) {
    const FailureCase cases[] = {
        {"closed without applying", {"status 0", "exit 0"}, userCanceledErr, ""},
        {"unknown status", {"status A", "sleep 20000"}, -1, "Unknown status code from child: A"},
        {"exits before its status", {"exit 3"}, -1, "IPC pipe read error"},
        {"crashes before its status", {"signal 11"}, -1, "IPC pipe read error"},
        {"killed while the user works", {"map", "signal 9"}, -1, "IPC pipe read error"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        useTestApp(c.script);
        const Document original = gradientDocument(plugInModeRGBColor, 8, 6, 5);
        const VRect filterRect{0, 0, 5, 6};

        const StartOutcome outcome = start(original);

        EXPECT_EQ(outcome.result, c.result) << outcome.messages;
        EXPECT_EQ(outcome.document, original);
        EXPECT_EQ(text(outcome.inRect), text(filterRect));
        EXPECT_EQ(text(outcome.outRect), text(filterRect));
        if (*c.message != '\0') {
            EXPECT_NE(outcome.messages.find(std::string(c.message) + "\n"), std::string::npos) << outcome.messages;
        }
        EXPECT_TRUE(outcome.violations.empty()) << testing::PrintToString(outcome.violations);
    }
}

// What this shows: failures of the host's own calls on the main thread reach
// PluginMain's handlers: the message is shown and the result is -1.
TEST_F(StartFlowTest, HostFailuresReachTheEntryPointsHandlers) {
    useTestApp({"report " + reportPath().string(), "status 1", "status n"});

    const StartOutcome refused = start(gradientDocument(plugInModeRGBColor, 8, 4, 4), {.advanceStateResult = -108});
    EXPECT_EQ(refused.result, -1);
    EXPECT_NE(refused.messages.find("Advance state is failed\n"), std::string::npos) << refused.messages;
    EXPECT_EQ(refused.messages.find("PS buffer exchange time: "), std::string::npos);

    const StartOutcome thrown = start(gradientDocument(plugInModeRGBColor, 8, 4, 4),
                                      {.onAdvanceState = [] { throw 42; }});
    EXPECT_EQ(thrown.result, -1);
    EXPECT_NE(thrown.messages.find("Unknown exception occured\n"), std::string::npos) << thrown.messages;

    // The PiPL keeps the host from offering the filter here; the plug-in must refuse it too.
    const StartOutcome unsupported = start(gradientDocument(plugInModeIndexedColor, 8, 4, 4), {.ignorePipl = true});
    EXPECT_EQ(unsupported.result, -1);
    EXPECT_NE(unsupported.messages.find("Unsupported color mode\n"), std::string::npos) << unsupported.messages;
    EXPECT_EQ(unsupported.advanceStateCalls, 0);

    EXPECT_FALSE(fs::exists(reportPath())) << "the app must not start when the image cannot be read";
}

// Host callbacks the session makes on the worker thread, failing in both ways.
PIReadDescriptor openReadThrowingInt(PIDescriptorHandle, DescriptorKeyIDArray) {
    throw 42;
}
PIReadDescriptor openReadThrowingError(PIDescriptorHandle, DescriptorKeyIDArray) {
    throw std::runtime_error("the host's descriptor is gone");
}

// What this shows: an exception on the worker thread never reaches the host as
// a crash: its text (or "Unknown exception occured") is shown, the result is
// -1, the wait window is closed and the document stays as it was.
TEST_F(StartFlowTest, WorkerFailuresAreShownAndEndTheWait) {
    useTestApp({"report " + reportPath().string(), "status 1", "status n"});
    const struct {
        PIReadDescriptor (*openRead)(PIDescriptorHandle, DescriptorKeyIDArray);
        const char* message;
    } cases[] = {
        {openReadThrowingInt, "Unknown exception occured"},
        {openReadThrowingError, "the host's descriptor is gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const Document original = gradientDocument(plugInModeRGBColor, 8, 4, 3);
        HostOptions options;
        options.descriptor = Descriptor{{kStyleKey, kStyleType, fourCharCode("KVRf")}};
        ReadDescriptorProcs failing{};
        const StartOutcome outcome = start(original, std::move(options), [&](FilterRecord& record) {
            failing = *record.descriptorParameters->readDescriptorProcs;
            failing.openReadDescriptorProc = c.openRead;
            record.descriptorParameters->readDescriptorProcs = &failing;
        });

        EXPECT_EQ(outcome.result, -1);
        EXPECT_NE(outcome.messages.find(std::string(c.message) + "\n"), std::string::npos) << outcome.messages;
        EXPECT_EQ(outcome.document, original);
    }
    EXPECT_FALSE(fs::exists(reportPath())) << "the app must not start when the session failed before it";
}

// What this shows: a style recorded by one Start comes back on the next as
// "--silent" and that style, and is then recorded afresh.
TEST_F(StartFlowTest, RecordedStyleIsReplayedSilently) {
    useTestApp({"report " + reportPath().string(), "map", "status 1", "status f", "exit 0"});
    const StartOutcome recorded = start(gradientDocument(plugInModeRGBColor, 8, 4, 3));
    ASSERT_EQ(recorded.result, noErr) << recorded.messages;
    ASSERT_TRUE(recorded.descriptor.has_value());
    const TestAppReport first = TestAppReport::read(reportPath());
    ASSERT_EQ(first.argv.size(), 4u) << testing::PrintToString(first.argv);  // name, shm://, --outfd, fd

    const StartOutcome replayed = start(gradientDocument(plugInModeRGBColor, 8, 4, 3),
                                        {.descriptor = recorded.descriptor});
    ASSERT_EQ(replayed.result, noErr) << replayed.messages;
    const TestAppReport second = TestAppReport::read(reportPath());
    ASSERT_EQ(second.argv.size(), 6u) << testing::PrintToString(second.argv);
    EXPECT_EQ(second.argv[2], "--silent");
    EXPECT_EQ(second.argv[3], "fashion");
    EXPECT_EQ(replayed.descriptor, recorded.descriptor);
}

// What this shows: a replayed style is recorded again when the app applies
// its result without sending a style byte, so that re-recording the step
// keeps its parameter; the missing byte is still reported. Every host call,
// the descriptor's included, is made on the host's thread (no violations).
TEST_F(StartFlowTest, ReplayedStyleIsKeptWhenTheAppSendsNone) {
    useTestApp({"report " + reportPath().string(), "map", "status 1", "exit 0"});
    const Descriptor replayed = {{kStyleKey, kStyleType, fourCharCode("KVRn")}};
    const StartOutcome outcome = start(gradientDocument(plugInModeRGBColor, 8, 4, 3), {.descriptor = replayed});
    ASSERT_EQ(outcome.result, noErr) << outcome.messages;
    const TestAppReport report = TestAppReport::read(reportPath());
    ASSERT_GE(report.argv.size(), 4u) << testing::PrintToString(report.argv);
    EXPECT_EQ(report.argv[2], "--silent");
    EXPECT_EQ(report.argv[3], "natural");
    EXPECT_EQ(outcome.descriptor, std::optional<Descriptor>(replayed));
    EXPECT_NE(outcome.messages.find("Kovira haven't sent retouch style\n"), std::string::npos) << outcome.messages;
    EXPECT_EQ(outcome.violations, std::vector<std::string>{});
}

// What this shows: a folder that is not the app, chosen on the terminal, gets
// "Selected path is not valid Kovira app" and -1, and nothing is stored.
TEST_F(StartFlowTest, InvalidChoiceOnTheTerminalFails) {
    const fs::path notAnApp = directory_.path() / "NotKovira.app";
    fs::create_directories(notAnApp / "Contents" / "MacOS");
    const std::string plugin = plugin_.bundlePath().string();

    Watchdog watchdog("a host on a terminal", std::chrono::seconds(60));
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(KOVIRA_TERMINAL_HOST, KOVIRA_TERMINAL_HOST, plugin.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string screen;
    const auto readUntil = [&](const std::string& text) {
        char chunk[512];
        while (screen.find(text) == std::string::npos) {
            const ssize_t n = read(terminal, chunk, sizeof chunk);
            if (n <= 0) {
                return false;
            }
            screen.append(chunk, static_cast<std::size_t>(n));
        }
        return true;
    };
    const std::string answer = notAnApp.string() + "\n";
    EXPECT_TRUE(readUntil("Select Kovira app path")) << screen;
    ASSERT_EQ(write(terminal, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    EXPECT_TRUE(readUntil("Selected path is not valid Kovira app")) << screen;
    ASSERT_EQ(write(terminal, "\n", 1), 1);  // dismisses the alert
    readUntil(std::string(1, '\0'));  // everything up to the host's exit
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(terminal);

    ASSERT_TRUE(WIFEXITED(status)) << screen;
    EXPECT_EQ(WEXITSTATUS(status), 0) << screen;
    EXPECT_NE(screen.find("result: -1"), std::string::npos) << screen;
    EXPECT_NE(screen.find("advanceState: 0"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Awaiting data from Kovira app"), std::string::npos) << screen;
    EXPECT_FALSE(storedAnywhere());
}

}  // namespace
}  // namespace kovira::test
