// Test entry: runs every test without a controlling terminal, so that the
// platform's terminal dialogs never wait for a person, and with HOME and
// XDG_CONFIG_HOME in a scratch folder, so that no test reads or writes the
// real user's settings (the stored app path's fallback lives there). Every
// process a test starts, grandchildren included, stays in that session, and
// what is left of it when the tests are done is ended.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "tests/support/process_probe.h"

namespace {

// The scratch settings folder for this test process, removed when it ends.
class ScratchSettings {
public:
    ScratchSettings() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kovira-test-home-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        folder_ = pattern;
        // Tests that run a Start as another user must reach it.
        std::error_code ignored;
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all |
                                                  std::filesystem::perms::group_read |
                                                  std::filesystem::perms::group_exec |
                                                  std::filesystem::perms::others_read |
                                                  std::filesystem::perms::others_exec, ignored);
        setenv("HOME", folder_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder_ / ".config").c_str(), 1);
    }
    ScratchSettings(const ScratchSettings&) = delete;
    ScratchSettings& operator=(const ScratchSettings&) = delete;
    ~ScratchSettings() {
        std::error_code ignored;
        if (!folder_.empty()) {
            std::filesystem::remove_all(folder_, ignored);
        }
    }
    bool ready() const { return !folder_.empty(); }

private:
    std::filesystem::path folder_;
};

}  // namespace

int main(int argc, char** argv) {
    if (setsid() < 0) {
        // A process-group leader cannot start a session; its child can.
        const pid_t child = fork();
        if (child < 0) {
            return 1;
        }
        if (child > 0) {
            int status = 0;
            while (waitpid(child, &status, 0) < 0) {
            }
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        setsid();
    }
    const ScratchSettings settings;
    if (!settings.ready()) {
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
#if defined(__APPLE__)
    // Said once, before any test captures standard error: a check that cannot look must not pass in silence.
    std::cerr << "note: macOS lists no shared-memory objects; the leftover checks probe only the names a test "
                 "recorded (recordSharedMemoryName)\n";
#endif
    const int result = RUN_ALL_TESTS();
    // A process still running holds our output pipes: ctest would wait for it.
    const std::string left = kovira::test::endChildProcesses();
    if (!left.empty()) {
        std::cerr << "the tests left processes behind:\n" << left;
        return 1;
    }
    return result;
}
