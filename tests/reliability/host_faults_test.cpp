// Faults on the host's side of a Start: signals during the wait, another
// program started by the host meanwhile, a segment name already taken, no
// address space for the segment, and selectors in any order.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/common/own_descriptors.h"
#include "host/simulator/plugin_module.h"
#include "tests/support/child_report.h"
#include "tests/support/memfd_spy.h"
#include "tests/support/shm_open_spy.h"
#include "tests/reliability/start_probe.h"
#include "tests/support/process_probe.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/watchdog.h"

extern char** environ;

namespace kovira::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::atomic<int> gSignalsCaught = 0;

void countSignal(int) {
    ++gSignalsCaught;
}

// A handler without SA_RESTART, as some hosts install: every slow call it
// interrupts fails with EINTR instead of being restarted by the kernel.
class InterruptingHandler {
public:
    InterruptingHandler() {
        struct sigaction action {};
        action.sa_handler = countSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGUSR1, &action, &previous_);
    }
    InterruptingHandler(const InterruptingHandler&) = delete;
    InterruptingHandler& operator=(const InterruptingHandler&) = delete;
    ~InterruptingHandler() { sigaction(SIGUSR1, &previous_, nullptr); }

private:
    struct sigaction previous_ {};
};

// Every thread of this process but the caller.
std::vector<pid_t> otherThreads() {
    std::vector<pid_t> threads;
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        const pid_t thread = std::stoi(entry.path().filename().string());
        if (thread != self) {
            threads.push_back(thread);
        }
    }
    return threads;
}

void waitForFile(const fs::path& path, const std::atomic<bool>& startEnded) {
    while (!fs::exists(path) && !startEnded) {
        std::this_thread::sleep_for(2ms);
    }
}

bool hasLine(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

struct InterruptCase {
    const char* name;
    // "{wait}" is where the app writes its pid and waits for the test's go-ahead.
    std::vector<std::string> script;
    int16 result;
    bool retouched;
    bool goAheadAfterTheStart;  // the wait to interrupt is the detached reaper's
};

// Signals caught while the app waits, before it may go on.
constexpr int kSignalsDuringTheWait = 20;

bool reaped(pid_t process) {
    return kill(process, 0) != 0 && errno == ESRCH;
}

// The pid in `file` once its line is complete.
pid_t pidIn(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    return std::getline(in, line) && !in.eof() ? static_cast<pid_t>(std::stol(line)) : 0;
}

// What this shows: signals delivered over and over to every thread of the host
// while the worker waits for the status, for the app's exit and while a
// detached app is reaped, change nothing: the session ends as the app decided.
TEST(HostFaults, SignalsDuringTheWaitLoseNothing) {
    const InterruptCase cases[] = {
        {"waiting for the status", {"map", "{wait}", "invert-image", "status 1", "status f", "exit 0"}, noErr, true,
         false},
        {"waiting for the app's exit", {"map", "invert-image", "status 1", "status n", "{wait}", "exit 0"}, noErr,
         true, false},
        {"reaping a detached app", {"status 0", "{wait}", "exit 0"}, userCanceledErr, false, true},
        {"waiting for an app that crashes", {"map", "{wait}", "signal 11"}, -1, false, false},
    };
    const InterruptingHandler handler;
    for (const InterruptCase& c : cases) {
        SCOPED_TRACE(c.name);
        StartProbe probe;
        const fs::path pidFile = probe.directory().path() / "app.pid";
        const fs::path goAhead = probe.directory().path() / "go";
        std::vector<std::string> script;
        for (const std::string& action : c.script) {
            if (action == "{wait}") {
                script.insert(script.end(), {"pid " + pidFile.string(), "await " + goAhead.string()});
            } else {
                script.push_back(action);
            }
        }
        gSignalsCaught = 0;
        const StartResult outcome = probe.start(script, {}, [&](const std::atomic<bool>& startEnded) {
            // The app goes on once enough signals have reached the waiting host; they
            // go on until the app is reaped, also by the detached reaper after the Start.
            pid_t app = 0;
            int caughtAtTheWait = -1;
            bool goneAhead = false;
            while (!goneAhead || !startEnded || (app > 0 && !reaped(app))) {
                for (const pid_t thread : otherThreads()) {
                    syscall(SYS_tgkill, getpid(), thread, SIGUSR1);
                }
                std::this_thread::sleep_for(1ms);
                if (goneAhead) {
                    continue;
                }
                if (app == 0 && (app = pidIn(pidFile)) == 0 && !startEnded) {
                    continue;
                }
                if (caughtAtTheWait < 0 && (startEnded || !c.goAheadAfterTheStart)) {
                    caughtAtTheWait = gSignalsCaught;
                }
                if (caughtAtTheWait >= 0 && gSignalsCaught - caughtAtTheWait >= kSignalsDuringTheWait) {
                    std::ofstream{goAhead};
                    goneAhead = true;
                }
            }
        });

        EXPECT_GT(gSignalsCaught.load(), 0) << c.name;
        EXPECT_EQ(outcome.result, c.result) << c.name << "\n" << outcome.messages;
        EXPECT_TRUE(outcome.document == (c.retouched ? invertedColours(faultDocument()) : faultDocument()))
            << c.name;
        EXPECT_FALSE(hasLine(outcome.messages, "Error while async child wait")) << outcome.messages;
        EXPECT_THAT(outcome.violations, testing::ElementsAre()) << c.name;
        EXPECT_EQ(outcome.leftovers, "") << c.name;
    }
}

// Pipe inodes and shared-memory links a process holds, from /proc.
std::set<std::string> heldObjects(pid_t process) {
    std::set<std::string> objects;
    std::error_code error;
    const fs::path folder = "/proc/" + std::to_string(process) + "/fd";
    fs::directory_iterator entries(folder, error);
    if (error) {
        // An empty set would pass for "holds nothing".
        ADD_FAILURE() << "cannot list " << folder << ": " << error.message();
        return objects;
    }
    for (const auto& entry : entries) {
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (target.starts_with("pipe:") || isSegmentTarget(target)) {
            objects.insert(target);
        }
    }
    return objects;
}

// What this shows: a long-lived program that the host starts while a session
// runs inherits neither pipe nor the segment, so an app that then crashes is
// still seen at once: the Start ends with "IPC pipe read error" instead of
// waiting for the other program to quit.
TEST(HostFaults, ProgramStartedDuringASessionInheritsNothing) {
    StartProbe probe;
    const fs::path pidFile = probe.directory().path() / "app.pid";
    const fs::path goAhead = probe.directory().path() / "go";
    std::set<std::string> inherited;
    std::set<std::string> appHolds;
    bool sessionOverAtSpawn = false;
    const StartResult outcome = probe.start(
        {"report " + probe.reportPath().string(), "map", "pid " + pidFile.string(), "await " + goAhead.string(),
         "signal 11"},
        {}, [&](const std::atomic<bool>& startEnded) {
            // The report is complete once the pid file is there.
            waitForFile(pidFile, startEnded);
            const char* argv[] = {"/bin/sleep", "30", nullptr};
            pid_t sleeper = -1;
            // No file actions: it inherits every descriptor that is not close-on-exec.
            // posix_spawn returns once the program runs, so its descriptors are final.
            ASSERT_EQ(posix_spawn(&sleeper, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
            sessionOverAtSpawn = startEnded;
            inherited = heldObjects(sleeper);
            std::ofstream{goAhead};
            while (!startEnded) {
                std::this_thread::sleep_for(2ms);
            }
            killAndReap(sleeper);
        });

    // The plug-in's two pipes as the app sees them: its standard input and the --outfd descriptor.
    const TestAppReport report = TestAppReport::read(probe.reportPath());
    ASSERT_GE(report.argv.size(), 2u);
    for (const int number : {0, std::stoi(report.argv.back())}) {
        ASSERT_TRUE(report.isOpen(number)) << "descriptor " << number;
        appHolds.insert(report.descriptors.at(number).target);
    }
    ASSERT_FALSE(sessionOverAtSpawn) << "the other program started after the session; nothing was shown";
    for (const std::string& held : inherited) {
        EXPECT_EQ(appHolds.count(held), 0u) << "the other program holds " << held;
        EXPECT_FALSE(isSegmentTarget(held)) << "the other program holds " << held;
    }
    EXPECT_EQ(outcome.result, -1) << outcome.messages;
    EXPECT_TRUE(hasLine(outcome.messages, "IPC pipe read error")) << outcome.messages;
    EXPECT_TRUE(outcome.unchanged);
    EXPECT_THAT(outcome.violations, testing::ElementsAre());
    EXPECT_EQ(outcome.leftovers, "");
}

// What this shows: where the system has no memfds the segment is a named
// object; a name that another program holds already fails the Start with the
// errno of the collision (no second attempt), the app is never started, and
// neither name nor descriptor stays behind.
TEST(HostFaults, SegmentNameCollisionFailsCleanly) {
    const MemfdsRefused noMemfds;
    StartProbe probe;
    collideOnNextShmOpen();
    const StartResult outcome = probe.start({"report " + probe.reportPath().string(), "status 1", "status n"});

    EXPECT_EQ(outcome.result, -1) << outcome.messages;
    EXPECT_TRUE(hasLine(outcome.messages,
                        "The shared memory for the image could not be made: shm_open() failed, errno = 17"))
        << outcome.messages;
    EXPECT_FALSE(fs::exists(probe.reportPath())) << "the app was started";
    EXPECT_TRUE(outcome.unchanged);
    EXPECT_THAT(outcome.violations, testing::ElementsAre());
    EXPECT_EQ(outcome.leftovers, "");
}

long addressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmSize:")) {
            return std::stol(line.substr(7)) * 1024;
        }
    }
    return -1;
}

// The host's openReadDescriptorProc, with the address space of the host cut to
// what it uses now plus a little just before the plug-in builds its segment:
// the plug-in reads its parameters on the worker right before that.
OpenReadDescriptorProc gHostOpenRead = nullptr;
ReadDescriptorProcs gNarrowingProcs{};
rlimit gAddressSpace{};
constexpr long kSpareAddressSpace = 4L << 20;

PIReadDescriptor narrowingOpenRead(PIDescriptorHandle descriptor, DescriptorKeyIDArray keys) {
    const rlimit narrowed{static_cast<rlim_t>(addressSpaceInUse() + kSpareAddressSpace), gAddressSpace.rlim_max};
    setrlimit(RLIMIT_AS, &narrowed);
    return gHostOpenRead(descriptor, keys);
}

// What this shows: when the segment cannot be mapped for want of memory the
// Start fails with a message that says so and how much the image needs, the
// document stays as it was, and the segment's descriptor is closed again.
TEST(HostFaults, SegmentThatCannotBeMappedFailsCleanly) {
    StartProbe probe;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &gAddressSpace), 0);
    probe.beforeStart = [](FilterRecord* record) {
        ASSERT_NE(record->descriptorParameters, nullptr);
        ASSERT_NE(record->descriptorParameters->readDescriptorProcs, nullptr);
        gNarrowingProcs = *record->descriptorParameters->readDescriptorProcs;
        gHostOpenRead = gNarrowingProcs.openReadDescriptorProc;
        gNarrowingProcs.openReadDescriptorProc = narrowingOpenRead;
        record->descriptorParameters->readDescriptorProcs = &gNarrowingProcs;
    };
    // An image block several times the spare address space; a recorded style so that
    // the plug-in reads its parameters.
    host::HostOptions options;
    options.descriptor = host::Descriptor{{fourCharCode("styL"), fourCharCode("KvSt"), fourCharCode("KVRn")}};
    const host::Document large(plugInModeRGBColor, 8, 2048, 2048);
    const StartResult outcome = probe.start({"report " + probe.reportPath().string(), "status 1", "status n"},
                                            options, [](const std::atomic<bool>& startEnded) {
                                                while (!startEnded) {
                                                    std::this_thread::sleep_for(1ms);
                                                }
                                                setrlimit(RLIMIT_AS, &gAddressSpace);
                                            },
                                            large);

    EXPECT_EQ(outcome.result, -1) << outcome.messages;
    EXPECT_TRUE(hasLine(outcome.messages, "Not enough memory for the image: it needs 13 MB")) << outcome.messages;
    EXPECT_FALSE(fs::exists(probe.reportPath())) << "the app was started";
    EXPECT_TRUE(outcome.unchanged);
    EXPECT_THAT(outcome.violations, testing::ElementsAre());
    EXPECT_EQ(outcome.leftovers, "");
}

// The host's openReadDescriptorProc with `gBeforeParameters` run first: the
// plug-in reads its parameters on the worker right before it makes the segment.
std::function<void()> gBeforeParameters;
OpenReadDescriptorProc gParametersOpenRead = nullptr;
ReadDescriptorProcs gHookedProcs{};

PIReadDescriptor hookedOpenRead(PIDescriptorHandle descriptor, DescriptorKeyIDArray keys) {
    gBeforeParameters();
    return gParametersOpenRead(descriptor, keys);
}

void runBeforeParameters(FilterRecord* record) {
    gHookedProcs = *record->descriptorParameters->readDescriptorProcs;
    gParametersOpenRead = gHookedProcs.openReadDescriptorProc;
    gHookedProcs.openReadDescriptorProc = hookedOpenRead;
    record->descriptorParameters->readDescriptorProcs = &gHookedProcs;
}

// What was made of the descriptors the Start could still have: "ok" for a
// whole Start, the message for a refused one, "bare: <messages>" otherwise.
std::string startWithFreeDescriptors(int free) {
    return runInChild([free] {
        StartProbe probe;
        std::vector<int> fillers;
        rlimit original{};
        getrlimit(RLIMIT_NOFILE, &original);
        gBeforeParameters = [&] {
            const std::vector<int> open = app::ownDescriptors();
            const rlimit narrowed{static_cast<rlim_t>(open.back() + 64), original.rlim_max};
            setrlimit(RLIMIT_NOFILE, &narrowed);
            for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
                fillers.push_back(fd);
            }
            for (int i = 0; i < free && !fillers.empty(); ++i) {
                close(fillers.back());
                fillers.pop_back();
            }
        };
        probe.beforeStart = runBeforeParameters;
        probe.afterStart = [&] {
            for (const int fd : fillers) {
                close(fd);
            }
            setrlimit(RLIMIT_NOFILE, &original);
        };
        host::HostOptions options;
        options.descriptor = host::Descriptor{{fourCharCode("styL"), fourCharCode("KvSt"), fourCharCode("KVRn")}};
        const StartResult outcome = probe.start({"map", "invert-image", "status 1", "status n", "exit 0"}, options);
        if (outcome.result == noErr && outcome.document == invertedColours(faultDocument())) {
            return std::string("ok");
        }
        const std::string named[] = {"The shared memory for the image could not be made: ",
                                     "The pipe to the app could not be made: ",
                                     "The app's descriptors could not be prepared: "};
        for (const std::string& line : lines(outcome.messages)) {
            for (const std::string& prefix : named) {
                if (line.starts_with(prefix) && outcome.result == -1 && outcome.unchanged &&
                    outcome.leftovers.empty()) {
                    return prefix;
                }
            }
        }
        return "bare: result " + std::to_string(outcome.result) + "\n" + outcome.messages + outcome.leftovers;
    });
}

// What this shows: with the descriptor table all but full as the segment is
// about to be made, whatever runs out first is named in the message (the
// segment, a pipe, the app's copies of its descriptors), never a bare system
// reason or an "exec() failed" for what is not the spawn; the document is left
// as it was and nothing stays open; with a few more descriptors the Start works.
TEST(HostFaults, DescriptorShortageNamesWhatFailed) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer runtime opens files of its own and spins when the descriptor table is full";
#endif
    std::set<std::string> seen;
    for (int free = 0; free <= 32 && !seen.contains("ok"); ++free) {
        const std::string outcome = startWithFreeDescriptors(free);
        EXPECT_FALSE(outcome.starts_with("bare: ")) << free << " free: " << outcome;
        seen.insert(outcome);
    }
    EXPECT_THAT(seen, testing::IsSupersetOf({std::string("The shared memory for the image could not be made: "),
                                             std::string("The pipe to the app could not be made: "),
                                             std::string("The app's descriptors could not be prepared: "),
                                             std::string("ok")}));
}

// The host's AcquireSuite, with the address space cut to what the host uses
// now plus a little: a converted document's segment is made right after it.
SPBasicSuite gNarrowingBasic{};
SPErr (*gHostAcquireSuite)(const char*, int32, const void**) = nullptr;

SPErr narrowingAcquireSuite(const char* name, int32 version, const void** suite) {
    const rlimit narrowed{static_cast<rlim_t>(addressSpaceInUse() + kSpareAddressSpace), gAddressSpace.rlim_max};
    setrlimit(RLIMIT_AS, &narrowed);
    return gHostAcquireSuite(name, version, suite);
}

// What this shows: when there is no memory for a converted document's image
// (its segment, its only copy) the Start fails with a message that says so
// and how much it needed, not a bare system reason; the document stays as it was.
TEST(HostFaults, NoMemoryForTheImageSaysSo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator ends the process instead of failing an allocation";
#endif
    StartProbe probe;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &gAddressSpace), 0);
    probe.beforeStart = [](FilterRecord* record) {
        gNarrowingBasic = *record->sSPBasic;
        gHostAcquireSuite = gNarrowingBasic.AcquireSuite;
        gNarrowingBasic.AcquireSuite = narrowingAcquireSuite;
        record->sSPBasic = &gNarrowingBasic;
    };
    // Past what the allocator may keep in its heap from earlier cases (twice its 32 MB mapping threshold).
    host::Document large(plugInModeCMYKColor, 8, 5000, 5000);
    const StartResult outcome = probe.start({"report " + probe.reportPath().string(), "status 1", "status n"}, {},
                                            [](const std::atomic<bool>& startEnded) {
                                                while (!startEnded) {
                                                    std::this_thread::sleep_for(1ms);
                                                }
                                                setrlimit(RLIMIT_AS, &gAddressSpace);
                                            },
                                            large);

    EXPECT_EQ(outcome.result, -1) << outcome.messages;
    EXPECT_TRUE(hasLine(outcome.messages, "Not enough memory for the image: it needs 72 MB")) << outcome.messages;
    EXPECT_THAT(outcome.violations, testing::ElementsAre());
    EXPECT_FALSE(fs::exists(probe.reportPath())) << "the app was started";
    EXPECT_TRUE(outcome.unchanged);
    EXPECT_EQ(outcome.leftovers, "");
}

struct SelectorSequence {
    const char* name;
    std::vector<int16> selectors;
    std::vector<int16> results;  // what each call leaves in result, which starts at 0x1234 every time
};

// What this shows: selectors out of the host's order, or repeated, neither
// crash nor hang nor unbalance the host, and no Start leaves anything behind.
TEST(HostFaults, SelectorsOutOfOrderOrRepeated) {
    constexpr int16 kUntouched = 0x1234;
    const SelectorSequence sequences[] = {
        {"Start twice", {filterSelectorStart, filterSelectorStart}, {noErr, noErr}},
        {"Continue and Finish before Start",
         {filterSelectorContinue, filterSelectorFinish, filterSelectorStart},
         {kUntouched, kUntouched, noErr}},
        {"everything repeated",
         {filterSelectorParameters, filterSelectorParameters, filterSelectorPrepare, filterSelectorPrepare,
          filterSelectorStart, filterSelectorContinue, filterSelectorContinue, filterSelectorFinish,
          filterSelectorFinish},
         {kUntouched, kUntouched, kUntouched, kUntouched, noErr, kUntouched, kUntouched, kUntouched, kUntouched}},
        {"About and unknown selectors around a Start",
         {filterSelectorAbout, 6, -1, filterSelectorStart, filterSelectorAbout, 32767},
         {kUntouched, kUntouched, kUntouched, noErr, kUntouched, kUntouched}},
        {"Start after Finish", {filterSelectorFinish, filterSelectorStart, filterSelectorFinish, filterSelectorStart},
         {kUntouched, noErr, kUntouched, noErr}},
    };
    for (const SelectorSequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        StartProbe probe;
        probe.app().script({"map", "invert-image", "status 1", "status n", "exit 0"});
        const ResourceSnapshot before;
        {
            Watchdog watchdog(sequence.name, 120s);
            const host::PluginModule module(probe.plugin().bundlePath());
            host::HostSimulator host(faultDocument());
            StderrCapture capture;
            for (std::size_t call = 0; call < sequence.selectors.size(); ++call) {
                const int16 selector = sequence.selectors[call];
                EXPECT_EQ(host::callSelector(module, host, selector, kUntouched), sequence.results[call])
                    << sequence.name << ", call " << call << " (selector " << selector << ")\n"
                    << capture.text();
            }
            host.checkBalance();
            EXPECT_THAT(host.violations(), testing::ElementsAre()) << sequence.name;
        }
        EXPECT_EQ(before.leftovers(), "") << sequence.name;
    }
}

}  // namespace
}  // namespace kovira::test
