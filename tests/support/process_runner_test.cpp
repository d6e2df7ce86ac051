// The process runner against real programs: streams larger than a pipe holds,
// how a program ended, a process it leaves behind holding its pipes, and the
// extra pipe and working folder it is given.
#include "tests/support/process_runner.h"

#include <signal.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/process_probe.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/watchdog.h"

namespace kovira::test {
namespace {

ProcessRun shell(const std::string& script, const ProcessOptions& options = {}) {
    return runProcess("/bin/sh", {"-c", script}, options);
}

// What this shows: a program that fills standard error before it writes its
// standard output, both far beyond a pipe's capacity, runs to its end and
// every byte of both arrives; an exit code and a signal are told apart.
TEST(ProcessRunner, ReadsBothStreamsAndTellsHowTheProgramEnded) {
    const Watchdog watchdog("the runner", std::chrono::seconds(60));
    const struct {
        const char* script;
        std::size_t outBytes;
        std::size_t errBytes;
        ProcessExit exit;
    } cases[] = {
        {"head -c 300000 /dev/zero >&2; head -c 200000 /dev/zero", 200000, 300000, ProcessExit::withCode(0)},
        {"echo out; echo err >&2; exit 3", 4, 4, ProcessExit::withCode(3)},
        {"echo out; kill -TERM $$", 4, 0, ProcessExit::bySignal(SIGTERM)},
    };
    for (const auto& c : cases) {
        const ProcessRun run = shell(c.script);
        EXPECT_EQ(run.out.size(), c.outBytes) << c.script;
        EXPECT_EQ(run.err.size(), c.errBytes) << c.script;
        EXPECT_EQ(run.exit, c.exit) << c.script;
    }
}

// What this shows: a process the program leaves behind with its pipes does
// not keep the runner waiting; what the program wrote before it ended is kept.
TEST(ProcessRunner, EndsWithTheProgramThoughItsChildHoldsThePipes) {
    const Watchdog watchdog("the runner", std::chrono::seconds(60));
    const ProcessRun run = shell("sleep 600 & echo $!");
    EXPECT_EQ(run.exit, ProcessExit::withCode(0));
    ASSERT_FALSE(run.out.empty());
    killAndReap(static_cast<pid_t>(std::stol(run.out)));
}

// What this shows: the extra pipe arrives under the number asked for, the
// program starts in the folder given, and its standard input is empty.
TEST(ProcessRunner, GivesTheExtraPipeFolderAndInput) {
    const TemporaryDirectory folder;
    ProcessOptions options;
    options.extraOutput = 7;
    options.workingDirectory = folder.path();
    const ProcessRun run = shell("echo status >&7; pwd; cat", options);
    EXPECT_EQ(run.exit, ProcessExit::withCode(0)) << run.err;
    EXPECT_EQ(run.extra, "status\n");
    EXPECT_EQ(run.out, folder.path().string() + "\n");
}

}  // namespace
}  // namespace kovira::test
