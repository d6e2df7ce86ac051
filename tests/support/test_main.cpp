// Test entry: runs every test without a controlling terminal, so that the
// platform's terminal dialogs never wait for a person, and with HOME and
// XDG_CONFIG_HOME in a scratch folder, so that no test reads or writes the
// real user's settings (the stored app path's fallback lives there). Every
// process a test starts, grandchildren included, stays in that session, and
// what is left of it when the tests are done is ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "posix/executable_path.h"
#include "tests/support/child_program.h"
#include "tests/support/process_probe.h"
#include "tests/support/spawn_setup.h"

extern char** environ;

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

// As this binary started again below is: it leads its own session, and has no controlling terminal.
bool leadsSessionWithoutTerminal() {
    if (getsid(0) != getpid()) {
        return false;
    }
    const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal >= 0) {
        close(terminal);
        return false;
    }
    return true;
}

// A process-group leader cannot start a session: this binary again, in a
// session of its own, started whole rather than forked (on macOS a forked
// child of a process with the Objective-C runtime loaded may not survive).
int runInNewSession(char** argv) {
    kovira::test::SpawnSetup setup;
    posix_spawnattr_setflags(setup.attributes(), POSIX_SPAWN_SETSID);
    pid_t child = -1;
    try {
        if (posix_spawn(&child, kovira::thisExecutablePath().c_str(), setup.actions(), setup.attributes(), argv,
                        environ) != 0) {
            return 1;
        }
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << '\n';
        return 1;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
    kovira::test::runChildProgramIfAsked(argc, argv);
    if (!leadsSessionWithoutTerminal() && setsid() < 0) {
        return runInNewSession(argv);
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
