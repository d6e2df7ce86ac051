// The app's supervision from outside, through the real module, the simulated
// host and the test app as a real process: the user's way out of the wait,
// one reaper for every app left running, and a host that collects its
// children itself, also when the next one takes over the app's number.
#include <sched.h>
#include <signal.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/simulator/host_simulator.h"
#include "host/simulator/plugin_module.h"
#include "tests/reliability/controlling_terminal.h"
#include "tests/reliability/self_reaping_host.h"
#include "tests/reliability/start_probe.h"
#include "tests/support/child_report.h"
#include "tests/support/watchdog.h"

namespace kovira::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Far below what a stuck Start would take, far above a loaded sanitizer build.
constexpr auto kHangLimit = 15s;
constexpr auto kHandshakeLimit = 20s;
// What the test app's "read-tty" asks on the terminal before it reads.
constexpr char kAppQuestion[] = "KoviraTestApp asks: ";

TestAppOptions outFdApp() {
    TestAppOptions options;
    options.versionText = kOutFdVersionText;
    return options;
}

// The app writes its pid file as its first action; this waits for it.
std::optional<pid_t> awaitPid(const fs::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + kHandshakeLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (const auto pid = pidFrom(file)) {
            return pid;
        }
        std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
}

std::size_t threadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// The threads of this process once the first thread it starts has ended (a
// sanitizer starts one of its own with it).
std::size_t baselineThreads() {
    std::thread([] {}).join();
    return threadCount();
}

// Threads end a moment after they have said so: waits up to the limit for `count`.
bool threadsSettleAt(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kHandshakeLimit;
    while (threadCount() != count) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

std::string withPidFile(const std::string& action, const fs::path& pidFile) {
    return replaced(replaced(action, "{pid}", pidFile.string()), "{line}",
                    (pidFile.parent_path() / "line.txt").string());
}

std::vector<std::string> scriptWith(const std::vector<std::string>& actions, const fs::path& pidFile) {
    std::vector<std::string> script;
    for (const std::string& action : actions) {
        script.push_back(withPidFile(action, pidFile));
    }
    return script;
}

std::string documentWord(const StartResult& outcome, const host::Document& original) {
    if (outcome.document == original) {
        return "unchanged";
    }
    return outcome.document == invertedColours(original) ? "inverted" : "changed";
}

bool told(const StartResult& outcome, const std::string& line) {
    for (const std::string& each : lines(outcome.messages)) {
        if (each == line) {
            return true;
        }
    }
    return false;
}

struct StopCase {
    const char* name;
    std::vector<std::string> script;  // "{pid}" becomes the app's pid file; the user acts once it is there
    std::string expected;
};

// What this shows: "Stop waiting" (the terminal's Enter here) ends a wait the
// app would hold for ever, as if the app had answered '0': -128, the document
// untouched, the app left running (stopped or not) and collected once it
// ends. Stopped after '1', the result the app sent is kept. Within the hang
// limit; no child, descriptor, segment or thread is left.
TEST(Supervision, StopWaitingEndsTheWait) {
    const std::string stopped = "Stopped waiting for Kovira app";
    const StopCase cases[] = {
        {"hangs before its status", {"pid {pid}", "map", "sleep 600000"},
         "result -128, unchanged, left running, told, clean"},
        {"stops itself before its status", {"pid {pid}", "map", "signal 19"},
         "result -128, unchanged, left running, told, clean"},
        {"'1', then hangs instead of quitting", {"map", "invert-image", "status 1", "pid {pid}", "sleep 600000"},
         "result 0, inverted, left running, not told, clean"},
        // The app's own question on the same terminal: its answer is not taken as the stop.
        {"reads the user's line itself", {"pid {pid}", "map", "read-tty {line}", "invert-image", "status 1",
          "status n", "exit 0"},
         "result 0, inverted, ended, not told, clean, the app read \"natural\""},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string outcome = runInChild([&c, &stopped] {
            std::optional<ControllingTerminal> terminal;
            if (std::string refused = ControllingTerminal::make(terminal); !refused.empty()) {
                return refused;
            }
            StartProbe probe;
            const fs::path pidFile = probe.directory().path() / "app.pid";
            const fs::path lineFile = probe.directory().path() / "line.txt";
            const bool readsLine = std::find(c.script.begin(), c.script.end(), "read-tty {line}") != c.script.end();
            const std::size_t threads = baselineThreads();
            bool running = false;
            auto ended = std::chrono::steady_clock::now();
            probe.afterStart = [&] {
                ended = std::chrono::steady_clock::now();
                if (const auto pid = pidFrom(pidFile)) {
                    running = kill(*pid, 0) == 0 && processState(*pid) != 'Z';
                    kill(*pid, SIGKILL);
                }
            };
            // The user: once the app is up and the wait offers its way out, Enter.
            const auto user = [&](const std::atomic<bool>&) {
                const std::string offer = "Press Enter to stop waiting";
                if (readsLine) {
                    // Answered as the app asks, as a user would, once the wait
                    // watches the terminal too (the two prompts come in either order).
                    if (awaitPid(pidFile) && terminal->waitForEach({offer, kAppQuestion}, kHandshakeLimit)) {
                        terminal->type("natural\n");
                    }
                    return;
                }
                if (awaitPid(pidFile) && terminal->waitFor(offer, kHandshakeLimit)) {
                    terminal->type("\n");
                }
            };
            const auto started = std::chrono::steady_clock::now();
            const StartResult result = probe.start(scriptWith(c.script, pidFile), {}, user);
            std::string text = "result " + std::to_string(result.result) + ", " +
                               documentWord(result, faultDocument()) + (running ? ", left running" : ", ended") +
                               (told(result, stopped) ? ", told" : ", not told");
            const bool clean = result.leftovers.empty() && result.violations.empty() && threadsSettleAt(threads);
            text += clean ? ", clean" : ", left: " + result.leftovers + testing::PrintToString(result.violations);
            if (std::ifstream in(lineFile); in) {
                std::string line;
                std::getline(in, line);
                text += ", the app read \"" + line + "\"";
            }
            if (ended - started >= kHangLimit) {
                text += ", too slow";
            }
            return text;
        });
        if (outcome.rfind("skip: ", 0) == 0) {
            GTEST_SKIP() << outcome.substr(6);
        }
        EXPECT_EQ(outcome, c.expected) << c.name;
    }
}

// What this shows: apps that stop themselves after '1' in five Starts are
// left alone, all five waited for by one reaper thread, not a thread each;
// once they are killed the reaper collects them and ends.
TEST(Supervision, StoppedAppsShareOneReaper) {
    const std::string outcome = runInChild([] {
        constexpr int kStarts = 5;
        StartProbe probe(outFdApp(), KOVIRA_SHORT_WAIT_PLUGIN_BUNDLE_DIR);
        const Watchdog watchdog("five Starts", 120s);
        const std::size_t threads = baselineThreads();
        const host::PluginModule module(probe.plugin().bundlePath());
        std::vector<pid_t> apps;
        std::string text;
        for (int start = 0; start < kStarts; ++start) {
            const fs::path pidFile = probe.directory().path() / ("app" + std::to_string(start) + ".pid");
            probe.app().script({"pid " + pidFile.string(), "map", "invert-image", "status 1", "status n", "signal 19"});
            host::HostSimulator host(faultDocument());
            const int16 result = host::callSelector(module, host, filterSelectorStart);
            if (result != noErr) {
                text += "Start " + std::to_string(start) + ": result " + std::to_string(result) + "; ";
            }
            if (const auto pid = pidFrom(pidFile)) {
                apps.push_back(*pid);
            }
        }
        int stoppedApps = 0;
        for (const pid_t pid : apps) {
            stoppedApps += processState(pid) == 'T' ? 1 : 0;
        }
        text += std::to_string(stoppedApps) + " stopped apps, " + std::to_string(threadCount() - threads) +
                " more thread";
        for (const pid_t pid : apps) {
            kill(pid, SIGKILL);
        }
        // Collected means gone altogether, not even a zombie any more.
        const auto anyLeft = [&apps] {
            return std::any_of(apps.begin(), apps.end(), [](pid_t pid) { return kill(pid, 0) == 0; });
        };
        const auto settle = std::chrono::steady_clock::now() + kHandshakeLimit;
        while (anyLeft() && std::chrono::steady_clock::now() < settle) {
            std::this_thread::sleep_for(5ms);
        }
        text += anyLeft() ? ", not collected" : ", all collected";
        text += threadsSettleAt(threads) ? ", reaper ended" : ", reaper still running";
        return text;
    });
    EXPECT_EQ(outcome, "5 stopped apps, 1 more thread, all collected, reaper ended");
}

struct ReapingHostCase {
    const char* name;
    std::vector<std::string> script;
    int16 result;
    const char* document;
    const char* message;  // a line that must reach standard error, or null
};

// What this shows: in a host whose SIGCHLD handler collects every child
// itself, each way an app ends gives its usual result and message promptly,
// the host's own helper's exit status reaches the host and nothing else, no
// signal is sent to anyone, and nothing is left.
TEST(Supervision, HostThatCollectsItsChildren) {
    const ReapingHostCase cases[] = {
        {"'1' and 'n', then exits", {"map", "invert-image", "status 1", "status n", "exit 0"}, noErr, "inverted",
         nullptr},
        {"'0', then exits", {"map", "status 0", "exit 0"}, userCanceledErr, "unchanged", nullptr},
        {"'A', then exits", {"map", "status A", "exit 0"}, -1, "unchanged", "Unknown status code from child: A"},
        {"exits without a status", {"map", "exit 0"}, -1, "unchanged", "IPC pipe read error"},
        {"'1', then runs on until killed", {"pid {pid}", "map", "invert-image", "status 1", "sleep 600000"}, noErr,
         "inverted", "Kovira haven't sent retouch style"},
    };
    for (const ReapingHostCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string outcome = runInChild([&c] {
            // No terminal: the alert must not wait for anyone.
            setsid();
            StartProbe probe(outFdApp(), KOVIRA_SHORT_WAIT_PLUGIN_BUNDLE_DIR);
            const fs::path pidFile = probe.directory().path() / "app.pid";
            const SelfReapingHost host;
            SelfReapingHost::Helper helper(7);
            probe.afterStart = [&] {
                if (const auto pid = pidFrom(pidFile)) {
                    kill(*pid, SIGKILL);
                }
            };
            const auto started = std::chrono::steady_clock::now();
            const StartResult result = probe.start(scriptWith(c.script, pidFile));
            const auto took = std::chrono::steady_clock::now() - started;
            helper.release();
            const std::optional<int> helperStatus = host.statusOf(helper, kHandshakeLimit);
            std::string text = "result " + std::to_string(result.result) + ", " + documentWord(result, faultDocument());
            if (c.message != nullptr && !told(result, c.message)) {
                text += ", not told";
            }
            text += helperStatus && WIFEXITED(*helperStatus) && WEXITSTATUS(*helperStatus) == 7
                        ? ", helper's status to the host"
                        : ", helper's status lost";
            text += result.leftovers.empty() && result.violations.empty() ? ", clean" : ", left: " + result.leftovers;
            return took < kHangLimit ? text : text + ", too slow";
        });
        EXPECT_EQ(outcome, "result " + std::to_string(c.result) + ", " + c.document +
                               ", helper's status to the host, clean")
            << c.name;
    }
}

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
                            helper.emplace(7, *app);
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
