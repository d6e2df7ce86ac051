// The tests' entry against the real thing: every test binary runs its tests
// in a session of its own, with no controlling terminal, also when it is
// started as a process-group leader (which cannot start a session itself).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "posix/executable_path.h"
#include "tests/support/reap_with_group.h"
#include "tests/support/spawn_setup.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/watchdog.h"

extern char** environ;

namespace kovira::test {
namespace {

constexpr char kFailOnPurpose[] = "KOVIRA_TEST_FAIL_ON_PURPOSE";

// What this shows: the tests run as the leader of their own session, which
// has no controlling terminal, so no dialog on a terminal waits for a person.
TEST(TestMain, RunsInASessionOfItsOwn) {
    EXPECT_EQ(getsid(0), getpid());
    const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_LT(terminal, 0) << "a controlling terminal";
    if (terminal >= 0) {
        close(terminal);
    }
}

// What this shows: started as a process-group leader, as a shell starts a
// job, the binary still runs its tests in a session of its own (started
// again, not forked), and passes their result on.
TEST(TestMain, GroupLeaderStillGetsASessionOfItsOwn) {
    const Watchdog watchdog("a test binary as a group leader", std::chrono::seconds(60));
    const TemporaryDirectory directory;
    const std::string report = (directory.path() / "report.json").string();
    const std::string program = thisExecutablePath().string();
    for (const auto& [filter, exitCode] : {std::pair{"TestMain.RunsInASessionOfItsOwn", 0},
                                           std::pair{"TestMain.FailsWhenAsked", 1}}) {
        SCOPED_TRACE(filter);
        std::string filterFlag = std::string("--gtest_filter=") + filter;
        std::string outputFlag = "--gtest_output=json:" + report;
        std::string programWord = program;
        char* const argv[] = {programWord.data(), filterFlag.data(), outputFlag.data(), nullptr};
        SpawnSetup setup;
        posix_spawnattr_setflags(setup.attributes(), POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(setup.attributes(), 0);
        posix_spawn_file_actions_addopen(setup.actions(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<char*> environment(environ, environ + std::char_traits<char*>::length(environ));
        std::string failOnPurpose = std::string(kFailOnPurpose) + "=1";
        environment.push_back(failOnPurpose.data());
        environment.push_back(nullptr);
        pid_t child = -1;
        ASSERT_EQ(posix_spawn(&child, program.c_str(), setup.actions(), setup.attributes(), argv, environment.data()),
                  0);
        const std::optional<int> reaped = reapWithItsGroup(child);
        ASSERT_TRUE(reaped.has_value());
        const int status = *reaped;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == exitCode) << "status " << status;
        std::ifstream in(report);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find("\"tests\": 1,"), std::string::npos) << text.str();
    }
}

// The failing half of the case above: fails only in the binary it starts to
// fail, whose exit code must then say so; anywhere else there is nothing to do.
TEST(TestMain, FailsWhenAsked) {
    if (getenv(kFailOnPurpose) != nullptr) {
        ADD_FAILURE() << "as asked";
    }
}

}  // namespace
}  // namespace kovira::test
