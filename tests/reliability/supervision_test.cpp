// The app's supervision from outside, through the real module, the simulated
// host and the test app as a real process: the user's way out of the wait,
// one reaper for every app left running, and a host that collects its
// children itself (number_reuse_test.cpp: also when the next one takes over
// the app's number).
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/common/own_descriptors.h"
#include "host/simulator/host_simulator.h"
#include "host/simulator/plugin_module.h"
#include "tests/reliability/app_pid_watch.h"
#include "tests/reliability/controlling_terminal.h"
#include "tests/reliability/self_reaping_host.h"
#include "tests/reliability/start_probe.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_report.h"
#include "tests/support/process_table.h"
#include "tests/support/watchdog.h"

namespace kovira::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The threads of this process once the first thread it starts has ended (a
// sanitizer starts one of its own with it).
std::size_t baselineThreads() {
    std::thread([] {}).join();
    return ownThreadCount();
}

// Threads end a moment after they have said so: waits up to the limit for `count`.
bool threadsSettleAt(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kHandshakeLimit;
    while (ownThreadCount() != count) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Ends the apps left running, then tells whether the reaper collected every
// one (gone altogether, not even a zombie) and ended, back at `threads`.
std::string killAndAwaitCollection(const std::vector<pid_t>& apps, std::size_t threads) {
    for (const pid_t pid : apps) {
        kill(pid, SIGKILL);
    }
    const auto anyLeft = [&apps] {
        return std::any_of(apps.begin(), apps.end(), [](pid_t pid) { return kill(pid, 0) == 0; });
    };
    const auto settle = std::chrono::steady_clock::now() + kHandshakeLimit;
    while (anyLeft() && std::chrono::steady_clock::now() < settle) {
        std::this_thread::sleep_for(5ms);
    }
    std::string text = anyLeft() ? ", not collected" : ", all collected";
    return text + (threadsSettleAt(threads) ? ", reaper ended" : ", reaper still running");
}

std::string documentWord(const StartResult& outcome, const host::Document& original) {
    if (outcome.document == original) {
        return "unchanged";
    }
    return outcome.document == invertedColours(original) ? "inverted" : "changed";
}

// The test app's action that stops it (SIGSTOP is 19 on Linux, 17 on macOS).
std::string stopItself() {
    return "signal " + std::to_string(SIGSTOP);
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
        {"stops itself before its status", {"pid {pid}", "map", stopItself()},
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
            // The module whose wait a line on the terminal stops, on either system.
            StartProbe probe(outFdApp(), kDialogPluginBundleDir);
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
            probe.app().script({"pid " + pidFile.string(), "map", "invert-image", "status 1", "status n", stopItself()});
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
        text += std::to_string(stoppedApps) + " stopped apps, " + std::to_string(ownThreadCount() - threads) +
                " more thread";
        text += killAndAwaitCollection(apps, threads);
        return text;
    });
    EXPECT_EQ(outcome, "5 stopped apps, 1 more thread, all collected, reaper ended");
}

// What this shows: 200 Starts whose apps run on after their '0', under a
// limit of 128 descriptors, all work, the apps left running cost the host a
// bounded number of descriptors (not one each), and once they end the reaper
// collects every one and ends.
TEST(Supervision, LeftRunningAppsCostBoundedDescriptors) {
    constexpr int kStarts = 200;
    constexpr std::size_t kDescriptorBound = 32;
    const std::string outcome = runInChild([] {
        StartProbe probe;
        const Watchdog watchdog("200 Starts", 600s);
        const std::size_t threads = baselineThreads();
        const host::PluginModule module(probe.plugin().bundlePath());
        const rlimit limit{128, 128};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return std::string("cannot lower the descriptor limit");
        }
        const std::size_t descriptorsBefore = app::ownDescriptors().size();
        std::vector<pid_t> apps;
        std::string text;
        int cancelled = 0;
        for (int start = 0; start < kStarts; ++start) {
            const fs::path pidFile = probe.directory().path() / ("app" + std::to_string(start) + ".pid");
            probe.app().script({"pid " + pidFile.string(), "status 0", "sleep 600000"});
            host::HostSimulator host(faultDocument());
            const int16 result = host::callSelector(module, host, filterSelectorStart);
            cancelled += result == userCanceledErr ? 1 : 0;
            if (const auto pid = pidFrom(pidFile)) {
                apps.push_back(*pid);
            }
        }
        const std::size_t more = app::ownDescriptors().size() - descriptorsBefore;
        text += std::to_string(cancelled) + " Starts cancelled, " + std::to_string(apps.size()) + " apps, " +
                (more <= kDescriptorBound ? "bounded descriptors" : std::to_string(more) + " more descriptors");
        text += killAndAwaitCollection(apps, threads);
        return text;
    });
    EXPECT_EQ(outcome, std::to_string(kStarts) + " Starts cancelled, " + std::to_string(kStarts) +
                           " apps, bounded descriptors, all collected, reaper ended");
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

}  // namespace
}  // namespace kovira::test
