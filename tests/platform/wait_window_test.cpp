// The terminal's wait window (Linux's, and a Mac test build's): the main
// thread blocks until the worker releases it, whichever of the two comes first.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/platform/terminal_dialog_platform.h"
#include "tests/support/stderr_capture.h"

namespace kovira {
namespace {

using namespace std::chrono_literals;

enum class First { Worker, MainThread };

const char* nameOf(First first) {
    return first == First::Worker ? "worker first" : "main thread first";
}

// One Start's hand-over; the pause only makes the chosen order likely, nothing is timed.
void runOneWait(test::TerminalDialogsPlatform& platform, First first, bool workerSpeaks = false) {
    std::thread worker([&platform, first, workerSpeaks] {
        if (first == First::MainThread) {
            std::this_thread::sleep_for(50ms);
        }
        if (workerSpeaks) {
            platform.showMessage("Unknown status from Kovira app");
        }
        platform.closeWaitWindow();
    });
    if (first == First::Worker) {
        std::this_thread::sleep_for(50ms);
    }
    platform.runWaitWindow({});
    worker.join();
}

// What this shows: the wait ends in either order, shows its label, and can be used again.
TEST(WaitWindow, EndsInEitherOrderAndCanBeUsedAgain) {
    test::TerminalDialogsPlatform platform;
    for (const First first : {First::Worker, First::MainThread, First::Worker, First::MainThread}) {
        test::StderrCapture capture;
        runOneWait(platform, first);
        EXPECT_EQ(capture.text(), "Awaiting data from Kovira app\n") << nameOf(first);
    }
}

// What this shows: a message from the worker while the main thread waits reaches standard
// error, and the wait still ends.
TEST(WaitWindow, WorkerMessageDuringTheWait) {
    test::TerminalDialogsPlatform platform;
    for (const First first : {First::Worker, First::MainThread}) {
        test::StderrCapture capture;
        runOneWait(platform, first, true);
        const std::string text = capture.text();
        EXPECT_NE(text.find("Unknown status from Kovira app\n"), std::string::npos) << nameOf(first) << ": " << text;
        EXPECT_NE(text.find("Awaiting data from Kovira app\n"), std::string::npos) << nameOf(first) << ": " << text;
    }
}

// What this shows: the worker may be detached and still signalling when the main thread returns;
// the wait's state lives in the platform, so later Starts are not disturbed.
TEST(WaitWindow, DetachedWorkersInARow) {
    // Lives until exit, as gPlatform does.
    static test::TerminalDialogsPlatform platform;
    test::StderrCapture capture;
    constexpr int kStarts = 20;
    for (int start = 0; start < kStarts; ++start) {
        std::thread([] { platform.closeWaitWindow(); }).detach();
        platform.runWaitWindow({});
    }
    // Each wait was shown once and released by its own worker, and the next one still works.
    const std::string text = capture.text();
    int shown = 0;
    for (std::size_t at = text.find("Awaiting data from Kovira app\n"); at != std::string::npos;
         at = text.find("Awaiting data from Kovira app\n", at + 1)) {
        ++shown;
    }
    EXPECT_EQ(shown, kStarts) << text;
    std::thread closer([] { platform.closeWaitWindow(); });
    platform.runWaitWindow({});
    closer.join();
}

}  // namespace
}  // namespace kovira
