// The app's supervision from outside, through the real module, the simulated
// host and the test app as a real process: the user's way out of the wait,
// one reaper for every app left running, and a host that collects its
// children itself (number_reuse_test.cpp: also when the next one takes over
// the app's number).
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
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
#include "tests/support/child_program.h"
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

// What the terminal wait writes: its label at once, its way out only once a
// line typed there was left to it.
constexpr char kWaitLabel[] = "Awaiting data from Kovira app";
constexpr char kOffer[] = "Press Enter to stop waiting";

struct StopCase {
    const char* name;
    std::vector<std::string> script;  // "{pid}" becomes the app's pid file; the user acts once it is there
    std::string expected;
};

const std::vector<StopCase>& stopCases() {
    static const std::vector<StopCase> cases = {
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
    return cases;
}

// One case of stopCases() (its index the argument), in a session whose
// controlling terminal the test holds.
const ChildProgram kStopWaiting("Supervision.StopWaiting", [](const std::string& index) {
    const std::string stopped = "Stopped waiting for Kovira app";
    const StopCase& c = stopCases().at(std::stoul(index));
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
    // The user: once the app is up, Enter, which nobody else reads, so the
    // wait offers its way out; then Enter again.
    const auto user = [&](const std::atomic<bool>&) {
        if (readsLine) {
            // Answered as the app asks, as a user would, once the wait is up
            // too (the two come in either order).
            if (awaitPid(pidFile) && terminal->waitForEach({kWaitLabel, kAppQuestion}, kHandshakeLimit)) {
                terminal->type("natural\n");
            }
            return;
        }
        if (awaitPid(pidFile) && terminal->waitFor(kWaitLabel, kHandshakeLimit)) {
            terminal->type("\n");
            if (terminal->waitFor(kOffer, kHandshakeLimit)) {
                terminal->type("\n");
            }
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
    terminal->readWhatIsThere();
    if (readsLine && terminal->screen().find(kOffer) != std::string::npos) {
        text += ", offered the way out over the app's question";
    }
    return text;
});

// What this shows: "Stop waiting" (on the terminal the second Enter, after the
// offer the first one brought up) ends a wait the app would hold for ever, as
// if the app had answered '0': -128, the document untouched, the app left
// running (stopped or not) and collected once it ends. Stopped after '1', the
// result the app sent is kept. The line the app reads itself is the app's,
// and brings up no offer. Within the hang limit; no child, descriptor,
// segment or thread is left.
TEST(Supervision, StopWaitingEndsTheWait) {
    for (std::size_t index = 0; index < stopCases().size(); ++index) {
        const StopCase& c = stopCases()[index];
        SCOPED_TRACE(c.name);
        const std::string outcome = kStopWaiting.run(std::to_string(index));
        if (outcome.rfind("skip: ", 0) == 0) {
            GTEST_SKIP() << outcome.substr(6);
        }
        EXPECT_EQ(outcome, c.expected) << c.name;
    }
}

// Bytes typed on this process's controlling terminal that nobody has read yet.
int typedAndUnread() {
    const int terminal = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    int bytes = -1;
    if (terminal >= 0) {
        ioctl(terminal, FIONREAD, &bytes);
        close(terminal);
    }
    return bytes;
}

// Two Starts on one controlling terminal: the first stopped with Enter pressed
// once more afterwards, the second ending as its app says.
const ChildProgram kEnterTwice("Supervision.EnterTwice", [](const std::string&) {
    std::optional<ControllingTerminal> terminal;
    if (std::string refused = ControllingTerminal::make(terminal); !refused.empty()) {
        return refused;
    }
    StartProbe probe(outFdApp(), kDialogPluginBundleDir);
    const fs::path pidFile = probe.directory().path() / "app.pid";
    probe.afterStart = [&] {
        if (const auto pid = pidFrom(pidFile)) {
            kill(*pid, SIGKILL);
        }
    };
    const StartResult first = probe.start(scriptWith({"pid {pid}", "sleep 600000"}, pidFile), {},
                                          [&](const std::atomic<bool>&) {
        if (awaitPid(pidFile) && terminal->waitFor(kWaitLabel, kHandshakeLimit)) {
            terminal->type("\n");
            if (terminal->waitFor(kOffer, kHandshakeLimit)) {
                terminal->type("\n");
                // Once more, after the wait has stopped watching the terminal.
                if (terminal->waitFor("Stop waiting", kHandshakeLimit)) {
                    terminal->type("\n");
                    // Until the terminal holds it, so that it was there before the next Start.
                    const auto deadline = std::chrono::steady_clock::now() + kHandshakeLimit;
                    while (typedAndUnread() <= 0 && std::chrono::steady_clock::now() < deadline) {
                        std::this_thread::sleep_for(5ms);
                    }
                }
            }
        }
    });
    std::string text = "first " + std::to_string(first.result);
    fs::remove(pidFile);
    probe.afterStart = {};
    const fs::path go = probe.directory().path() / "go";
    int leftForTheSecond = -1;
    const StartResult second = probe.start(
        scriptWith({"pid {pid}", "await " + go.string(), "map", "invert-image", "status 1", "status n", "exit 0"},
                   pidFile),
        {}, [&](const std::atomic<bool>&) {
            if (awaitPid(pidFile) && terminal->waitFor(kWaitLabel, kHandshakeLimit)) {
                leftForTheSecond = typedAndUnread();
            }
            std::ofstream{go};
        });
    terminal->readWhatIsThere();
    const std::string screen = terminal->screen();
    const std::size_t secondLabel = screen.rfind(kWaitLabel);
    text += ", second " + std::to_string(second.result) + ", " + documentWord(second, faultDocument()) + ", " +
            std::to_string(leftForTheSecond) + " bytes left for it" +
            (screen.find(kOffer, secondLabel) != std::string::npos ? ", offered" : "");
    return text;
});

// What this shows: Enter pressed once more after "Stop waiting" in one Start is
// gone before the next Start's app is up, so it neither stops that Start nor
// brings up its offer; the next Start ends as its app says.
TEST(Supervision, EnterFromAnEarlierStartIsDropped) {
    const std::string outcome = kEnterTwice.run();
    if (outcome.rfind("skip: ", 0) == 0) {
        GTEST_SKIP() << outcome.substr(6);
    }
    EXPECT_EQ(outcome, "first -128, second 0, inverted, 0 bytes left for it");
}

std::string styleRecorded(const std::optional<host::Descriptor>& descriptor) {
    if (!descriptor || descriptor->size() != 1) {
        return "no style";
    }
    std::string code;
    for (int shift = 24; shift >= 0; shift -= 8) {
        code += static_cast<char>(((*descriptor)[0].value >> shift) & 0xff);
    }
    return code;
}

// One Start of the reference app, which asks for its style on the
// controlling terminal; the argument is what the user types there.
const ChildProgram kReferenceAppAsks("Supervision.ReferenceAppAsks", [](const std::string& typed) {
    std::optional<ControllingTerminal> terminal;
    if (std::string refused = ControllingTerminal::make(terminal); !refused.empty()) {
        return refused;
    }
    StartProbe probe(outFdApp(), kDialogPluginBundleDir);
    probe.plugin().storeAppPath(kReferenceAppBundleDir);
    const StartResult result = probe.start({}, {}, [&](const std::atomic<bool>&) {
        if (terminal->waitForEach({kWaitLabel, "Kovira retouch style: "}, kHandshakeLimit)) {
            terminal->type(typed);
        }
    });
    terminal->readWhatIsThere();
    return "result " + std::to_string(result.result) + ", " + styleRecorded(result.descriptor) +
           (terminal->screen().find(kOffer) != std::string::npos ? ", offered" : "") +
           (result.leftovers.empty() ? "" : ", left: " + result.leftovers);
});

// What this shows: with the reference app asking for its style on the same
// terminal, what the user types there is the app's answer, Enter included:
// the wait takes none of it and offers no way out over the app's question.
TEST(Supervision, TheAppsOwnPromptKeepsItsKeys) {
    struct Answer {
        const char* typed;
        const char* expected;
    };
    const Answer answers[] = {
        {"\n", "result 0, KVRn"},
        {"f\n", "result 0, KVRf"},
    };
    for (const Answer& answer : answers) {
        SCOPED_TRACE(answer.typed);
        const std::string outcome = kReferenceAppAsks.run(answer.typed);
        if (outcome.rfind("skip: ", 0) == 0) {
            GTEST_SKIP() << outcome.substr(6);
        }
        EXPECT_EQ(outcome, answer.expected);
    }
}

// Five Starts whose apps stop themselves after '1', in a process of their own
// (the thread count is this process's alone).
const ChildProgram kFiveStoppedApps("Supervision.FiveStoppedApps", [](const std::string&) {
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
    return text + killAndAwaitCollection(apps, threads);
});

// What this shows: apps that stop themselves after '1' in five Starts are
// left alone, all five waited for by one reaper thread, not a thread each;
// once they are killed the reaper collects them and ends.
TEST(Supervision, StoppedAppsShareOneReaper) {
    EXPECT_EQ(kFiveStoppedApps.run(), "5 stopped apps, 1 more thread, all collected, reaper ended");
}

constexpr int kLeftRunningStarts = 200;

// 200 Starts whose apps run on after their '0', under a limit of 128
// descriptors, in a process of their own.
const ChildProgram kManyLeftRunning("Supervision.ManyLeftRunning", [](const std::string&) {
    constexpr std::size_t kDescriptorBound = 32;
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
    int cancelled = 0;
    for (int start = 0; start < kLeftRunningStarts; ++start) {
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
    const std::string text =
        std::to_string(cancelled) + " Starts cancelled, " + std::to_string(apps.size()) + " apps, " +
        (more <= kDescriptorBound ? "bounded descriptors" : std::to_string(more) + " more descriptors");
    return text + killAndAwaitCollection(apps, threads);
});

// What this shows: 200 Starts whose apps run on after their '0', under a
// limit of 128 descriptors, all work, the apps left running cost the host a
// bounded number of descriptors (not one each), and once they end the reaper
// collects every one and ends.
TEST(Supervision, LeftRunningAppsCostBoundedDescriptors) {
    EXPECT_EQ(kManyLeftRunning.run(), std::to_string(kLeftRunningStarts) + " Starts cancelled, " +
                                          std::to_string(kLeftRunningStarts) +
                                          " apps, bounded descriptors, all collected, reaper ended");
}

struct ReapingHostCase {
    const char* name;
    std::vector<std::string> script;
    int16 result;
    const char* document;
    const char* message;  // a line that must reach standard error, or null
};

const std::vector<ReapingHostCase>& reapingHostCases() {
    static const std::vector<ReapingHostCase> cases = {
        {"'1' and 'n', then exits", {"map", "invert-image", "status 1", "status n", "exit 0"}, noErr, "inverted",
         nullptr},
        {"'0', then exits", {"map", "status 0", "exit 0"}, userCanceledErr, "unchanged", nullptr},
        {"'A', then exits", {"map", "status A", "exit 0"}, -1, "unchanged", "Unknown status code from child: A"},
        {"exits without a status", {"map", "exit 0"}, -1, "unchanged", "IPC pipe read error"},
        {"'1', then runs on until killed", {"pid {pid}", "map", "invert-image", "status 1", "sleep 600000"}, noErr,
         "inverted", "Kovira haven't sent retouch style"},
    };
    return cases;
}

// One case of reapingHostCases() (its index the argument): the SIGCHLD
// handler is this process's own.
const ChildProgram kReapingHost("Supervision.ReapingHost", [](const std::string& index) {
    const ReapingHostCase& c = reapingHostCases().at(std::stoul(index));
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

// What this shows: in a host whose SIGCHLD handler collects every child
// itself, each way an app ends gives its usual result and message promptly,
// the host's own helper's exit status reaches the host and nothing else, no
// signal is sent to anyone, and nothing is left.
TEST(Supervision, HostThatCollectsItsChildren) {
    for (std::size_t index = 0; index < reapingHostCases().size(); ++index) {
        const ReapingHostCase& c = reapingHostCases()[index];
        SCOPED_TRACE(c.name);
        const std::string outcome = kReapingHost.run(std::to_string(index));
        EXPECT_EQ(outcome, "result " + std::to_string(c.result) + ", " + c.document +
                               ", helper's status to the host, clean")
            << c.name;
    }
}

}  // namespace
}  // namespace kovira::test
