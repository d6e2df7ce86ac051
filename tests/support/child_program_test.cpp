// A child program against the real thing: this test binary started again,
// its result, how it ended, what it left in a session of its own, and its
// standard streams.
#include "tests/support/child_program.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "posix/executable_path.h"
#include "tests/support/process_table.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/watchdog.h"

extern char** environ;

namespace kovira::test {
namespace {

using namespace std::chrono_literals;

// Set by the test before its child starts: a forked copy would see the change.
std::string gSetInTheTest = "as the program starts";

// "<what>:<detail>": what the body does, to show how each end is told.
const ChildProgram kBehaves("ChildProgram.Behaves", [](const std::string& argument) -> std::string {
    const std::string what = argument.substr(0, argument.find(':'));
    const std::string detail = argument.substr(argument.find(':') + 1);
    if (what == "return") {
        return detail;
    }
    if (what == "repeat") {
        // More than a pipe holds: the report is read while the program runs.
        return std::string(std::stoul(detail), 'x');
    }
    if (what == "throw") {
        throw std::runtime_error(detail);
    }
    if (what == "exit") {
        _exit(std::stoi(detail));
    }
    if (what == "signal") {
        raise(std::stoi(detail));
    }
    if (what == "seen") {
        return gSetInTheTest + ", parent " + (getppid() == std::stoi(detail) ? "the test" : "another") + ", " +
               (thisExecutablePath() == thisExecutablePath().parent_path() / "support_child_program_test"
                    ? "this binary"
                    : thisExecutablePath().string());
    }
    if (what == "print") {
        std::cout << "out: " << detail << std::endl;
        std::cerr << "err: " << detail << std::endl;
        return "printed";
    }
    return "unknown " + what;
});

// A session of its own with a process in it that would run for ten minutes; its pid the result.
const ChildProgram kLeavesOneBehind("ChildProgram.LeavesOneBehind", [](const std::string&) {
    setsid();
    pid_t pid = -1;
    const char* const argv[] = {"/bin/sleep", "600", nullptr};
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
        return std::string("sleep not started");
    }
    return std::to_string(pid);
});

bool goneOrEnded(pid_t pid) {
    const auto processes = listProcesses();
    const auto found = std::find_if(processes.begin(), processes.end(),
                                    [pid](const ProcessEntry& entry) { return entry.pid == pid; });
    return found == processes.end() || found->ended();
}

// What this shows: the body's result comes back whole, whatever it holds; an
// exception, an exit of its own and a signal are each told as such.
TEST(ChildProgram, ToldHowTheBodyEnded) {
    const Watchdog watchdog("child programs", 60s);
    const struct {
        std::string argument;
        std::string expected;
    } cases[] = {
        {"return:", ""},
        {"return:two words\nand a line", "two words\nand a line"},
        {"repeat:200000", std::string(200000, 'x')},
        {"throw:no disk", "threw no disk"},
        {"exit:5", "exit exit code 5"},
        {"signal:" + std::to_string(SIGKILL), "exit signal " + std::to_string(SIGKILL) + " (" + strsignal(SIGKILL) + ")"},
    };
    for (const auto& c : cases) {
        const std::string result = kBehaves.run(c.argument);
        EXPECT_TRUE(result == c.expected) << c.argument << ": " << result.substr(0, 200);
    }
}

// What this shows: the body runs in this binary started anew as a child of
// this process, not in a forked copy of it: what the test changed before is
// not there.
TEST(ChildProgram, RunsInAProgramOfItsOwn) {
    gSetInTheTest = "changed by the test";
    EXPECT_EQ(kBehaves.run("seen:" + std::to_string(getpid())), "as the program starts, parent the test, this binary");
}

// What this shows: the body's standard output and error reach this process's.
TEST(ChildProgram, StreamsReachTheTest) {
    const StderrCapture captured;
    EXPECT_EQ(kBehaves.run("print:hello"), "printed");
    EXPECT_NE(captured.text().find("err: hello\n"), std::string::npos) << captured.text();
}

// What this shows: what the body left running in the session it made is
// ended with it, so that nothing holds the test's output open.
TEST(ChildProgram, EndsWhatItLeftInItsSession) {
    const std::string result = kLeavesOneBehind.run();
    ASSERT_TRUE(!result.empty() && std::all_of(result.begin(), result.end(), ::isdigit)) << result;
    const pid_t left = std::stoi(result);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!goneOrEnded(left) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(goneOrEnded(left)) << processCommand(left);
}

}  // namespace
}  // namespace kovira::test
