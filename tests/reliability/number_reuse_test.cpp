// A host that collects its children itself and whose next helper takes over
// the number the app had: Linux's, in a pid namespace of its own (where this
// runs as root), with the plug-in's process handle seen in /proc's fdinfo.
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

}  // namespace
}  // namespace kovira::test
