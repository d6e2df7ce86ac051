// A fixture for tests that start the test app as a real child process: a
// private bundle copy, captured standard error, and a check that nothing
// (child, descriptor, shared-memory name) is left behind.
#pragma once

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/child_process.h"
#include "ipc/posix_shared_image_buffer.h"
#include "platform/posix/posix_platform.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/process_probe.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/test_app_control.h"

namespace kovira::test {

// PosixPlatform with the operations that need a window system stubbed out.
class TestPosixPlatform : public PosixPlatform {
public:
    std::int32_t validateAppBundle(const std::filesystem::path&, std::filesystem::path&) override { return 0; }
    std::filesystem::path askAppPath() override { return {}; }
    std::filesystem::path resourcesDir() override { return {}; }
    void runWaitWindow(const std::function<void()>& /*stopWaiting*/) override {}
    void closeWaitWindow() override {}
};

// The bytes read, or "threw: " and the exception text.
inline std::string readStatus(ChildProcess& child, std::size_t length) {
    std::string bytes(length, '\0');
    try {
        child.read(bytes.data(), length);
    } catch (const std::exception& error) {
        return std::string("threw: ") + error.what();
    }
    return bytes;
}

inline constexpr std::int32_t kStdoutAppVersion = 1;
inline constexpr std::int32_t kOutFdAppVersion = 2;
inline constexpr std::size_t kSegmentSize = 4096;

class ChildProcessTest : public ::testing::Test {
protected:
    ChildProcessTest() : app_(TestAppBundle::copyTo(directory_.path())) {}

    void TearDown() override { EXPECT_EQ(resources_.leftovers(), "") << "after " << testName(); }

    std::unique_ptr<ChildProcess> launch(const std::vector<std::string>& script,
                                         std::int32_t appVersion = kStdoutAppVersion,
                                         const std::vector<std::string>& options = {}) {
        app_.script(script);
        return platform_.launchChild(app_.executablePath(), segment_, options, appVersion);
    }

    std::filesystem::path file(const std::string& name) const { return directory_.path() / name; }
    const TestAppBundle& app() const { return app_; }
    PosixPlatform& platform() { return platform_; }
    // A small segment that every launch of this fixture hands the app.
    const SharedImageBuffer& segment() const { return segment_; }
    std::string errorText() const { return stderr_.text(); }

    // The one child this test started and that still exists (zombies included).
    pid_t appPid() const {
        const auto children = childProcesses();
        return children.size() == 1 ? children.front() : -1;
    }

    // Blocks until the child has ended, without reaping it.
    static void waitUntilEnded(pid_t pid) {
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
    }

    // Polls the captured standard error for `text`; a detached thread may write it later.
    bool eventuallyInErrorText(const std::string& text) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (errorText().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    static std::string testName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

    TemporaryDirectory directory_;
    TestAppBundle app_;
    StderrCapture stderr_;
    // Before the snapshot: it lives as long as the test.
    PosixSharedImageBuffer segment_{kSegmentSize};
    ResourceSnapshot resources_;
    TestPosixPlatform platform_;
};

}  // namespace kovira::test
