// A host that collects its children itself and whose next helper takes over
// the number the app had: Linux's, in a pid namespace of its own (where this
// runs as root), with the plug-in's process handle seen in /proc's fdinfo;
// also with every way to a pidfd refused (a seccomp filter).
#include <linux/sched.h>
#include <poll.h>
#include <seccomp.h>
#include <sys/syscall.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/reliability/app_pid_watch.h"
#include "tests/reliability/controlling_terminal.h"
#include "tests/reliability/self_reaping_host.h"
#include "tests/reliability/start_probe.h"
#include "tests/support/child_report.h"
#include "tests/support/syscall_forwarding.h"

namespace kovira::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whether this process holds a pidfd for `pid` (its fdinfo names the pid), waiting up to the limit.
bool holdsProcessHandleFor(pid_t pid) {
    const std::string wanted = "Pid:\t" + std::to_string(pid);
    const auto deadline = std::chrono::steady_clock::now() + kHandshakeLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc/self/fdinfo", error)) {
            std::ifstream info(entry.path());
            for (std::string line; std::getline(info, line);) {
                if (line == wanted) {
                    return true;
                }
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// In a pid namespace of its own (a child of runInChild), with its own /proc,
// so that a helper can be given the number the app had. "" when ready.
std::string ownPidNamespace() {
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
        return std::string("skip: no pid namespace here (") + std::strerror(errno) + ")";
    }
    return "";
}

std::string mountOwnProc() {
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        return std::string("skip: cannot mount /proc for the namespace (") + std::strerror(errno) + ")";
    }
    return "";
}

// What this shows: when the host collects the app and starts its next helper
// asking for the app's number, the plug-in neither signals that helper nor
// takes its exit status, and the Start does not wait for it: the app's exit,
// once seen, ends every claim on the number. (Where the kernel keeps a number
// while a pidfd holds it, the helper gets another; by number, as before, it
// got the app's and was killed.) The kill case holds the plug-in in its alert
// until the helper runs; the wait case races the host and is right whoever wins.
TEST(Supervision, NumberTakenOverByTheHostsNextHelper) {
    struct Case {
        const char* name;
        std::vector<std::string> script;
        bool holdInAlert;
        std::string expected;
    };
    const Case cases[] = {
        {"'A', then exits: the handle is dropped", {"pid {pid}", "read-tty {line}", "map", "status A", "exit 0"}, true,
         "result -1, helper unharmed, helper's status to the host, prompt"},
        {"'1' and 'n', then exits: the exit is waited for",
         {"pid {pid}", "read-tty {line}", "map", "invert-image", "status 1", "status n", "exit 0"}, false,
         "result 0, helper unharmed, helper's status to the host, prompt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string outcome = runInChild([&c] {
            if (std::string refused = ownPidNamespace(); !refused.empty()) {
                return refused;
            }
            // The first child in the namespace is its pid 1.
            return runInChild([&c] {
                if (std::string refused = mountOwnProc(); !refused.empty()) {
                    return refused;
                }
                std::optional<ControllingTerminal> terminal;
                if (std::string refused = ControllingTerminal::make(terminal); !refused.empty()) {
                    return refused;
                }
                StartProbe probe;
                const fs::path pidFile = probe.directory().path() / "app.pid";
                const SelfReapingHost host;
                // The handler runs on the host's thread below, which never blocks for long.
                SelfReapingHost::blockSignalsHere();
                // Made by the host's thread, looked at once the Start has returned.
                std::mutex helperMutex;
                std::optional<SelfReapingHost::Helper> helper;
                bool startReturned = false;
                bool unharmed = false;
                auto ended = std::chrono::steady_clock::now();
                // The host: as soon as it has collected the app, its next helper gets the app's number.
                const auto hostThread = [&](const std::atomic<bool>& startEnded) {
                    SelfReapingHost::takeSignalsHere();
                    const std::optional<pid_t> app = awaitPid(pidFile);
                    // Not before the plug-in holds the app by its handle: nothing can hold
                    // on to a process that ends and is collected before it is looked at.
                    if (!app || !holdsProcessHandleFor(*app)) {
                        return;
                    }
                    if (!terminal->waitFor(kAppQuestion, kHandshakeLimit)) {
                        return;
                    }
                    terminal->type("go\n");
                    while (!startEnded) {
                        pollfd entry{host.collectedPids(), POLLIN, 0};
                        pid_t collected = 0;
                        if (poll(&entry, 1, 50) <= 0 ||
                            read(host.collectedPids(), &collected, sizeof collected) != sizeof collected ||
                            collected != *app) {
                            continue;
                        }
                        std::lock_guard lock(helperMutex);
                        if (!startReturned) {
                            // The namespace's next process gets the number after this one.
                            std::ofstream("/proc/sys/kernel/ns_last_pid") << (*app - 1);
                            helper.emplace(7);
                        }
                        break;
                    }
                    if (c.holdInAlert && terminal->waitFor("Press Enter to continue", kHandshakeLimit)) {
                        terminal->type("\n");
                    }
                };
                probe.afterStart = [&] {
                    std::lock_guard lock(helperMutex);
                    ended = std::chrono::steady_clock::now();
                    startReturned = true;
                    if (helper) {
                        unharmed = kill(helper->pid(), 0) == 0 && processState(helper->pid()) != 'Z';
                        helper->release();
                    }
                    // The plug-in is done: the helper's end may be collected here.
                    SelfReapingHost::takeSignalsHere();
                };
                const auto started = std::chrono::steady_clock::now();
                const StartResult result = probe.start(scriptWith(c.script, pidFile), {}, hostThread);
                const std::optional<pid_t> app = pidFrom(pidFile);
                std::string text = "result " + std::to_string(result.result);
                if (!helper) {
                    // The plug-in collected the app first: the number was never taken over.
                    if (c.holdInAlert) {
                        return text + ", the host never collected the app";
                    }
                    text += ", helper unharmed, helper's status to the host";
                } else {
                    // A kernel that keeps the number while a pidfd holds the process gives the
                    // helper another one; either way the helper must be left alone.
                    const bool sameNumber = app && helper->pid() == *app;
                    std::cout << c.name << ": the helper got " << (sameNumber ? "the app's number " : "number ")
                              << helper->pid() << std::endl;
                    const std::optional<int> status = host.statusOf(*helper, kHandshakeLimit);
                    text += unharmed ? ", helper unharmed" : ", helper killed";
                    text += status && WIFEXITED(*status) && WEXITSTATUS(*status) == 7 ? ", helper's status to the host"
                                                                                      : ", helper's status lost";
                }
                return text + (ended - started < kHangLimit ? ", prompt" : ", held");
            });
        });
        if (outcome.rfind("skip: ", 0) == 0) {
            GTEST_SKIP() << outcome.substr(6);
        }
        EXPECT_EQ(outcome, c.expected) << c.name;
    }
}

// As a kernel or sandbox without pidfds has it: pidfd_open and clone3 are
// unknown, and clone refuses CLONE_PIDFD. "" when in force (for this thread and
// every thread it starts later).
std::string refuseProcessHandles() {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (filter == nullptr) {
        return "skip: no seccomp filter here";
    }
    const bool added = seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(pidfd_open), 0) == 0 &&
                       seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0 &&
                       seccomp_rule_add(filter, SCMP_ACT_ERRNO(EINVAL), SCMP_SYS(clone), 1,
                                        SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_PIDFD, CLONE_PIDFD)) == 0;
    const int loaded = added ? seccomp_load(filter) : -1;
    seccomp_release(filter);
    return loaded == 0 ? "" : "skip: the seccomp filter could not be loaded";
}

// A handle opened for the app's number after the spawn is held back until
// the host has collected the app and given its number to a helper: the
// worst moment the gap between a spawn and its handle can have.
std::atomic<bool> gHoldHandleOpening{false};
std::mutex gGapMutex;
std::condition_variable gGapChanged;
pid_t gNumberGivenToHelper = 0;

void numberGivenToHelper(pid_t pid) {
    std::lock_guard lock(gGapMutex);
    gNumberGivenToHelper = pid;
    gGapChanged.notify_all();
}

void awaitNumberGivenToHelper(pid_t pid) {
    std::unique_lock lock(gGapMutex);
    gGapChanged.wait_for(lock, kHandshakeLimit, [&] { return gNumberGivenToHelper == pid; });
}

struct HelperRun {
    std::string result;   // the Start's
    bool tookNumber = false;  // a helper was given the app's freed number
    std::string failure;  // empty when the helper was left alone and the Start was prompt
};

// One Start while the host collects every child at once and gives the number
// it freed to its next helper straight away, on its own thread, with no
// waiting for the plug-in to hold the app first.
HelperRun startBesideNumberTakingHost(StartProbe& probe, const std::vector<std::string>& script) {
    const SelfReapingHost host;
    SelfReapingHost::blockSignalsHere();
    std::mutex helperMutex;
    std::condition_variable startReturnedChanged;
    std::optional<SelfReapingHost::Helper> helper;
    pid_t collectedFirst = 0;
    bool startReturned = false;
    bool unharmed = false;
    bool held = false;
    const auto hostThread = [&](const std::atomic<bool>& startEnded) {
        SelfReapingHost::takeSignalsHere();
        while (!startEnded) {
            pollfd entry{host.collectedPids(), POLLIN, 0};
            pid_t collected = 0;
            if (poll(&entry, 1, 20) <= 0 ||
                read(host.collectedPids(), &collected, sizeof collected) != sizeof collected) {
                continue;
            }
            std::unique_lock lock(helperMutex);
            if (startReturned || helper) {
                continue;
            }
            // The first child collected is the app; the namespace's next process gets its number.
            collectedFirst = collected;
            std::ofstream("/proc/sys/kernel/ns_last_pid") << (collected - 1);
            helper.emplace(7);
            numberGivenToHelper(collected);
            // A Start that waits for the helper would wait until it is let go.
            if (!startReturnedChanged.wait_for(lock, kHangLimit, [&] { return startReturned; })) {
                held = true;
                helper->release();
            }
            break;
        }
    };
    probe.afterStart = [&] {
        std::lock_guard lock(helperMutex);
        startReturned = true;
        if (helper) {
            unharmed = !held && kill(helper->pid(), 0) == 0 && processState(helper->pid()) != 'Z';
            helper->release();
        }
        startReturnedChanged.notify_all();
        // The plug-in is done: the helper's end may be collected here.
        SelfReapingHost::takeSignalsHere();
    };
    const StartResult outcome = probe.start(script, {}, hostThread);
    probe.afterStart = {};
    HelperRun run;
    run.result = std::to_string(outcome.result);
    if (!helper) {
        return run;
    }
    run.tookNumber = helper->pid() == collectedFirst;
    const std::optional<int> status = host.statusOf(*helper, kHandshakeLimit);
    if (held) {
        run.failure = "the Start waited for the helper";
    } else if (!unharmed) {
        run.failure = "the helper was killed or collected by the plug-in";
    } else if (!(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 7)) {
        run.failure = "the host never got the helper's status";
    }
    return run;
}

// What this shows: with the app's handle taken by the spawn itself, and with
// no handle to be had at all, a host that collects the app the moment it ends
// and gives its number to the next helper at once never has that helper
// killed, collected or waited for by the plug-in, whatever the app does
// (exits at once without a word, answers and quits, leaves an unknown byte,
// or runs on after its answer for the reaper). Enough Starts that a fault of
// one in twenty cannot hide.
TEST(Supervision, HelperGivenTheFreedNumberAtOnce) {
    struct Case {
        const char* name;
        std::vector<std::string> script;
        int runs;
        const char* result;  // what every Start returns; nullptr: not looked at
        bool worstMoment;    // a handle opened after the spawn waits for the helper
    };
    const Case cases[] = {
        {"exits at once without a status", {"exit 0"}, 120, nullptr, true},
        {"'1' and 'n', then exits", {"map", "invert-image", "status 1", "status n", "exit 0"}, 25, "0", false},
        {"an unknown byte, then exits", {"status A", "exit 0"}, 25, "-1", false},
        {"'0', then runs on a moment", {"status 0", "sleep 20", "exit 0"}, 25, "-128", false},
    };
    for (const bool refused : {false, true}) {
        const std::string outcome = runInChild([&] {
            if (std::string skipped = ownPidNamespace(); !skipped.empty()) {
                return skipped;
            }
            return runInChild([&] {
                if (std::string skipped = mountOwnProc(); !skipped.empty()) {
                    return skipped;
                }
                if (refused) {
                    if (std::string skipped = refuseProcessHandles(); !skipped.empty()) {
                        return skipped;
                    }
                }
                // On one processor the app, the host's thread and the plug-in's take turns,
                // so that the app often ends before the plug-in is back from the spawn.
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
                sched_setaffinity(0, sizeof one, &one);
                StartProbe probe;
                std::string failures;
                for (const Case& c : cases) {
                    int taken = 0;
                    gHoldHandleOpening = c.worstMoment;
                    for (int run = 0; run < c.runs; ++run) {
                        const HelperRun result = startBesideNumberTakingHost(probe, c.script);
                        taken += result.tookNumber ? 1 : 0;
                        if (!result.failure.empty() || (c.result != nullptr && result.result != c.result)) {
                            failures += std::string(c.name) + ", Start " + std::to_string(run) + ": result " +
                                        result.result + (result.failure.empty() ? "" : ", " + result.failure) +
                                        "\n";
                            // The first one tells; a held Start takes kHangLimit.
                            break;
                        }
                    }
                    gHoldHandleOpening = false;
                    std::cout << (refused ? "no handle, " : "handle from the spawn, ") << c.name << ": " << taken
                              << " of " << c.runs << " helpers got the app's number" << std::endl;
                }
                return failures;
            });
        });
        if (outcome.rfind("skip: ", 0) == 0) {
            GTEST_SKIP() << outcome.substr(6);
        }
        EXPECT_EQ(outcome, "") << (refused ? "no handle" : "the handle from the spawn");
    }
}

}  // namespace
}  // namespace kovira::test

// The module's calls of syscall reach this one: the binary exports it.
extern "C" long syscall(long number, ...) noexcept {
    va_list list;
    va_start(list, number);
    const kovira::test::SyscallArguments arguments = kovira::test::syscallArguments(list);
    va_end(list);
    if (number == SYS_pidfd_open && kovira::test::gHoldHandleOpening) {
        kovira::test::awaitNumberGivenToHelper(static_cast<pid_t>(arguments.values[0]));
    }
    return kovira::test::realSyscall(number, arguments);
}
