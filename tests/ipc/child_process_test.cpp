// The app as a real child process: its pipes, its command line, its end.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "app/common/own_descriptors.h"
#include "app/test_app/test_pattern.h"
#include "ipc/ipc_exception.h"
#include "ipc/pipe.h"
#include "ipc/posix_child_process.h"
#include "ipc/posix_shared_image_buffer.h"
#include "protocol/segment_layout.h"
#include "tests/ipc/child_process_fixture.h"
#include "tests/ipc/spawn_spy.h"
#include "tests/support/child_program.h"
#include "tests/support/watchdog.h"

namespace kovira::test {
namespace {

namespace fs = std::filesystem;

// What a host may hold while it runs the filter: descriptors without
// close-on-exec (documents, sockets, scratch files), a blocked SIGTERM and an
// ignored SIGPIPE. All of it is the host's; the app must get none of it.
class UntidyHost {
public:
    UntidyHost() {
        for (int i = 0; i < 3; ++i) {
            held_.push_back(open("/dev/null", O_RDONLY));
        }
        int ends[2] = {-1, -1};
        if (pipe(ends) == 0) {
            held_.insert(held_.end(), {ends[0], ends[1]});
        }
        sigset_t terminate;
        sigemptyset(&terminate);
        sigaddset(&terminate, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &terminate, &previousMask_);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &previousPipeAction_);
    }
    UntidyHost(const UntidyHost&) = delete;
    UntidyHost& operator=(const UntidyHost&) = delete;
    ~UntidyHost() {
        sigaction(SIGPIPE, &previousPipeAction_, nullptr);
        pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
        for (int fd : held_) {
            close(fd);
        }
    }

    const std::vector<int>& held() const { return held_; }

private:
    std::vector<int> held_;
    sigset_t previousMask_{};
    struct sigaction previousPipeAction_ {};
};

std::set<int> reportedNumbers(const TestAppReport& report) {
    std::set<int> result;
    for (const auto& [fd, descriptor] : report.descriptors) {
        result.insert(fd);
    }
    return result;
}

using ChildProcessWiringTest = ChildProcessTest;

// What this shows: one status byte is read as sent, and the next read after the
// app's exit meets end of file.
TEST_F(ChildProcessWiringTest, StatusByteThenEndOfFile) {
    auto child = launch({"status 1", "exit 0"});
    EXPECT_EQ(readStatus(*child, 1), "1");
    EXPECT_EQ(readStatus(*child, 1), "threw: IPC pipe read error");
    EXPECT_EQ(child->wait(), 0);
}

// What this shows: a multi-byte read is put together from several writes; a
// length of 0 returns at once.
TEST_F(ChildProcessWiringTest, MultiByteReadSpansSeveralWrites) {
    auto child = launch({"status ab", "sleep 50", "status c", "sleep 50", "status \\x00\\xff", "exit 0"});
    EXPECT_EQ(readStatus(*child, 0), "");
    EXPECT_EQ(readStatus(*child, 5), std::string("abc\0\xff", 5));
    EXPECT_EQ(child->wait(), 0);
}

// What this shows: an app that ends before its status is all written makes the
// read fail instead of returning part of it.
TEST_F(ChildProcessWiringTest, ShortStatusBeforeExitIsAnError) {
    auto child = launch({"status ab", "exit 0"});
    EXPECT_EQ(readStatus(*child, 3), "threw: IPC pipe read error");
    EXPECT_EQ(child->wait(), 0);
}

// What this shows: appVersion decides whether the status pipe is the app's
// standard output or "--outfd 4"; either way the app gets its standard input
// from a pipe, the segment as descriptor 3, none of the host's other
// descriptors (close-on-exec or not), an empty signal mask and no ignored signal.
TEST_F(ChildProcessWiringTest, AppSeesOnlyWhatItIsGiven) {
    struct Case {
        std::int32_t appVersion;
        bool useOutFd;
    };
    const UntidyHost host;
    ASSERT_EQ(host.held().size(), 5u);
    for (const Case c : {Case{-1, false}, Case{0, false}, Case{1, false}, Case{2, true}, Case{3, true}}) {
        SCOPED_TRACE("appVersion " + std::to_string(c.appVersion));
        const fs::path reportPath = file("report-" + std::to_string(c.appVersion) + ".txt");
        auto child = launch({"report " + reportPath.string(), "status 1", "print hello", "exit 0"}, c.appVersion);
        ASSERT_EQ(readStatus(*child, 1), "1");
        const TestAppReport report = TestAppReport::read(reportPath);

        EXPECT_EQ(report.stdinKind, "pipe");
        EXPECT_FALSE(report.descriptors.at(0).closeOnExec);
        ASSERT_GE(report.argv.size(), 2u);
        EXPECT_EQ(report.argv[1], "shm://3:" + std::to_string(kSegmentSize));
        ASSERT_TRUE(report.isOpen(3));
        EXPECT_TRUE(isSegmentTarget(report.descriptors.at(3).target)) << report.descriptors.at(3).target;
        EXPECT_FALSE(report.descriptors.at(3).closeOnExec);
        if (c.useOutFd) {
            EXPECT_EQ(report.argv, (std::vector<std::string>{kTestAppExecutableName, report.argv[1], "--outfd", "4"}));
            ASSERT_TRUE(report.isOpen(4));
            EXPECT_EQ(report.descriptors.at(4).kind, "pipe");
            EXPECT_FALSE(report.descriptors.at(4).closeOnExec);
            EXPECT_NE(report.descriptors.at(4).target, report.descriptors.at(1).target)
                << "standard output should stay the host's";
            EXPECT_EQ(reportedNumbers(report), (std::set<int>{0, 1, 2, 3, 4}));
            // The printed line went to our own standard output, not to the status pipe.
            EXPECT_EQ(readStatus(*child, 1), "threw: IPC pipe read error");
        } else {
            EXPECT_EQ(report.argv.size(), 2u);
            EXPECT_EQ(report.stdoutKind, "pipe");
            EXPECT_FALSE(report.descriptors.at(1).closeOnExec);
            EXPECT_EQ(reportedNumbers(report), (std::set<int>{0, 1, 2, 3}));
            EXPECT_EQ(readStatus(*child, 6), "hello\n");
        }
        EXPECT_EQ(report.blockedSignals, "");
        EXPECT_EQ(report.ignoredSignals, "");
        EXPECT_EQ(child->wait(), 0);
    }
}

// A host started with some of its standard streams closed, the argument
// naming them ("012" for all three), the app's version and its path: the
// host's launch of the app, in a process of its own, so that this process
// keeps its own descriptors.
const ChildProgram kHostWithClosedStreams("ChildProcess.HostWithClosedStreams", [](const std::string& argument) {
    std::istringstream words(argument);
    std::string closed;
    std::int32_t appVersion = 0;
    std::string appPath;
    words >> closed >> appVersion >> appPath;
    for (const char stream : closed) {
        close(stream - '0');
    }
    TestPosixPlatform platform;
    // Made before the pipes, as the session does.
    const auto segment = platform.createSharedBuffer(4096);
    auto child = platform.launchChild(appPath, *segment, {}, appVersion);
    child->write("1", 1);
    const std::string status = readStatus(*child, 1);
    const int exitCode = child->wait();
    return status == "1" && exitCode == 0 ? std::string("ok")
                                          : "status \"" + status + "\", app exit " + std::to_string(exitCode);
});

// What this shows: in a host started with standard streams closed, the segment
// and the pipe ends never take the numbers 0 to 2, so the child's dup2 onto its
// standard streams replaces none of them: the app gets the segment under the
// announced number, the input pipe as standard input and the status channel.
TEST_F(ChildProcessWiringTest, HostWithClosedStandardDescriptors) {
    struct Case {
        const char* name;
        const char* closed;  // the standard streams the host starts without
        std::int32_t appVersion;
    };
    const Case cases[] = {
        {"stdin closed", "0", kStdoutAppVersion},
        {"stdout closed", "1", kStdoutAppVersion},
        {"stderr closed", "2", kStdoutAppVersion},
        {"all closed", "012", kStdoutAppVersion},
        {"stdin closed, --outfd", "0", kOutFdAppVersion},
        {"all closed, --outfd", "012", kOutFdAppVersion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path reportPath = file(std::string("report-") + c.name + ".txt");
        app().script({"report " + reportPath.string(), "echo-stdin 1", "exit 0"});
        EXPECT_EQ(kHostWithClosedStreams.run(std::string(c.closed) + " " + std::to_string(c.appVersion) + " " +
                                             app().executablePath().string()),
                  "ok")
            << errorText();
        const TestAppReport report = TestAppReport::read(reportPath);
        EXPECT_EQ(report.stdinKind, "pipe");
        if (c.appVersion == kStdoutAppVersion) {
            EXPECT_EQ(report.stdoutKind, "pipe");
        } else if (std::string(c.closed).find('1') != std::string::npos) {
            EXPECT_EQ(report.stdoutKind, "closed");
        }
        ASSERT_GE(report.argv.size(), 2u);
        const std::string address = report.argv[1];
        ASSERT_EQ(address.rfind("shm://", 0), 0u) << address;
        const int segment = std::stoi(address.substr(6));
        EXPECT_GT(segment, STDERR_FILENO) << address;
        ASSERT_TRUE(report.isOpen(segment)) << address;
        EXPECT_TRUE(isSegmentTarget(report.descriptors.at(segment).target))
            << report.descriptors.at(segment).target;
        EXPECT_FALSE(report.descriptors.at(segment).closeOnExec);
    }
}

// What this shows: the app runs from the directory that holds it, under its
// file name, with the segment's address, the options and then "--outfd <n>",
// also when it is named by a relative path.
TEST_F(ChildProcessWiringTest, ArgumentVectorAndWorkingDirectory) {
    const fs::path reportPath = file("report.txt");
    const fs::path executable = app().executablePath();
    const fs::path folder = fs::current_path();
    struct Case {
        const char* name;
        fs::path appPath;
    };
    const Case cases[] = {{"absolute", executable}, {"relative", executable.lexically_relative(folder)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(reportPath);
        app().script({"report " + reportPath.string(), "status 1", "exit 0"});
        auto child = platform().launchChild(c.appPath, segment(), {"a", "b", "two words", ""}, kOutFdAppVersion);
        ASSERT_EQ(readStatus(*child, 1), "1");
        EXPECT_EQ(child->wait(), 0);

        const TestAppReport report = TestAppReport::read(reportPath);
        EXPECT_EQ(report.argv, (std::vector<std::string>{kTestAppExecutableName, "shm://3:" + std::to_string(kSegmentSize),
                                                         "a", "b", "two words", "", "--outfd", "4"}));
        EXPECT_EQ(fs::path(report.cwd), fs::canonical(executable.parent_path()));
        EXPECT_EQ(fs::current_path(), folder) << "the host's working directory changed";
    }
}

// What this shows: an app that was sent bytes on its standard input receives them.
TEST_F(ChildProcessWiringTest, WriteReachesTheAppsStandardInput) {
    auto child = launch({"echo-stdin 3", "exit 0"});
    child->write("xyz", 3);
    EXPECT_EQ(readStatus(*child, 3), "xyz");
    EXPECT_EQ(child->wait(), 0);
}

// What this shows: writing to an app that has gone is reported, not ignored.
TEST_F(ChildProcessWiringTest, WriteToAnEndedAppFails) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    sigaction(SIGPIPE, &ignore, &previous);
    auto child = launch({"exit 0"});
    EXPECT_EQ(child->wait(), 0);
    std::string error;
    try {
        child->write("x", 1);
    } catch (const IpcException& exception) {
        error = exception.what();
    }
    sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_EQ(error, "IPC pipe write error");
}

// A 5 x 3 RGB image laid out in `buffer` (kTestSegmentSize bytes) as the
// plug-in lays it out, filled with the test pattern of `seed`; the image block.
constexpr std::size_t kTestSegmentSize = 48 + 32 + 48;  // directory, header, image (rounded)
std::span<std::uint8_t> layOutTestImage(PosixSharedImageBuffer& buffer, int seed) {
    constexpr std::uint32_t kWidth = 5;
    constexpr std::uint32_t kHeight = 3;
    constexpr std::uint32_t kImageSize = kWidth * 3 * kHeight;
    buffer.fill({});
    auto* base = static_cast<std::uint8_t*>(buffer.data());
    const SegmentBlock directory[] = {{1, 20, 48}, {2, kImageSize, 80}, {0, 0, 0}};
    std::memcpy(base, directory, sizeof directory);
    const ImageHeader header{kWidth, kHeight, kWidth * 4, 255, 4, 8, 1, kImageHeaderFlagAlways};
    std::memcpy(base + 48, &header, sizeof header);
    const std::span<std::uint8_t> image(base + 80, kImageSize);
    app::fillTestPattern(image, seed);
    return image;
}

// What this shows: the app maps the segment through the inherited descriptor
// announced as shm://<fd>:<size>, sees what we wrote and we see what it wrote;
// our own descriptor stays close-on-exec.
TEST_F(ChildProcessWiringTest, AppSharesTheSegment) {
    constexpr std::size_t kSize = kTestSegmentSize;
    PosixSharedImageBuffer buffer(kSize);
    const std::span<std::uint8_t> image = layOutTestImage(buffer, 5);
    auto* base = static_cast<std::uint8_t*>(buffer.data());
    const std::vector<std::uint8_t> before(base, base + kSize);

    const fs::path reportPath = file("report.txt");
    const fs::path dumpPath = file("segment.bin");
    app().script({"map", "check-image 5", "dump " + dumpPath.string(), "fill-image 9", "report " + reportPath.string(),
                  "status 1", "exit 0"});
    auto child = platform().launchChild(app().executablePath(), buffer, {}, kOutFdAppVersion);
    ASSERT_EQ(readStatus(*child, 1), "1");
    EXPECT_EQ(child->wait(), 0) << "the app's check failed: " << errorText();

    std::ifstream dump(dumpPath, std::ios::binary);
    const std::vector<std::uint8_t> dumped((std::istreambuf_iterator<char>(dump)), std::istreambuf_iterator<char>());
    EXPECT_EQ(dumped, before);
    EXPECT_EQ(app::firstTestPatternMismatch(image, 9), image.size());

    const TestAppReport report = TestAppReport::read(reportPath);
    ASSERT_GE(report.argv.size(), 2u);
    const std::string address = report.argv[1];
    ASSERT_EQ(address.rfind("shm://", 0), 0u) << address;
    const int fd = std::stoi(address.substr(6));
    EXPECT_EQ(address, "shm://" + std::to_string(fd) + ":" + std::to_string(kSize));
    ASSERT_TRUE(report.isOpen(fd)) << address;
    EXPECT_FALSE(report.descriptors.at(fd).closeOnExec);
    EXPECT_TRUE(isSegmentTarget(report.descriptors.at(fd).target)) << report.descriptors.at(fd).target;
    EXPECT_NE((fcntl(buffer.handle().descriptor, F_GETFD) & FD_CLOEXEC), 0) << "our descriptor lost close-on-exec";
}

// What this shows: the test app's punch-segment punches a hole over the whole
// segment where the system can (Linux: it reads as zeros), and elsewhere says
// it cannot, with its own exit code, so that a test never takes it for done.
TEST_F(ChildProcessWiringTest, PunchSegmentWhereTheSystemCan) {
    PosixSharedImageBuffer buffer(kTestSegmentSize);
    layOutTestImage(buffer, 5);
    app().script({"map", "punch-segment", "status 1", "exit 0"});
    auto child = platform().launchChild(app().executablePath(), buffer, {}, kOutFdAppVersion);
    const std::string status = readStatus(*child, 1);
    const int exitCode = child->wait();
    const auto* base = static_cast<const std::uint8_t*>(buffer.data());
#if defined(__linux__)
    EXPECT_EQ(status, "1");
    EXPECT_EQ(exitCode, 0) << errorText();
    EXPECT_TRUE(std::all_of(base, base + kTestSegmentSize, [](std::uint8_t byte) { return byte == 0; }));
#else
    EXPECT_EQ(status, "threw: IPC pipe read error");
    EXPECT_EQ(exitCode, kTestAppUnavailableExitCode);
    EXPECT_TRUE(eventuallyInErrorText("\"punch-segment\" is not available on this system")) << errorText();
    EXPECT_NE(base[0], 0) << "the segment was changed";
#endif
}

using ChildProcessStartFailureTest = ChildProcessTest;

// What this shows: an app that cannot be started fails the launch with the
// system's reason; no process, descriptor or pipe is left behind.
TEST_F(ChildProcessStartFailureTest, FailedSpawnThrowsTheReasonAndLeavesNothing) {
    struct Case {
        const char* name;
        fs::path appPath;
        int error;
    };
    const fs::path notExecutable = file("not-executable");
    std::ofstream(notExecutable) << "plain text\n";
    const fs::path notAProgram = file("not-a-program");
    std::ofstream(notAProgram) << "\x7f" << "garbage, neither a binary nor a script\n";
    fs::permissions(notAProgram, fs::perms::owner_all);
    const Case cases[] = {
        {"missing executable", file("no-such-app"), ENOENT},
        {"not executable", notExecutable, EACCES},
        {"not a program", notAProgram, ENOEXEC},
        {"a folder", notExecutable.parent_path(), EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto descriptors = app::ownDescriptors();
        std::string error = "(no error)";
        try {
            platform().launchChild(c.appPath, segment(), {}, kOutFdAppVersion);
        } catch (const std::runtime_error& exception) {
            error = exception.what();
        }
        EXPECT_EQ(error, std::string("exec() failed: ") + std::strerror(c.error));
        EXPECT_EQ(app::ownDescriptors(), descriptors);
        EXPECT_EQ(childProcesses(), std::vector<pid_t>{});
    }
    EXPECT_EQ(errorText(), "");
}

// What this shows: when no descriptor is left for the first or the second pipe,
// launching fails with "pipe() failed"; when none is left for the copies the
// app is handed, with "exec() failed" and the reason; either way nothing is
// started and nothing is left open.
TEST_F(ChildProcessStartFailureTest, NoDescriptorsLeftLeavesNothingOpen) {
    app().script({"exit 0"});
    // A first launch while descriptors are plentiful: the undefined-behaviour
    // sanitizer's first type check of the handle probes memory through a pipe.
    EXPECT_EQ(launch({"exit 0"})->wait(), 0);
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    struct Case {
        int freeDescriptors;
        std::int32_t appVersion;
        const char* error;
    };
    // Only the spawn itself may say "exec() failed".
    const Case cases[] = {
        {0, kStdoutAppVersion, "The pipe to the app could not be made: Too many open files"},
        {1, kStdoutAppVersion, "The pipe to the app could not be made: Too many open files"},
        {2, kStdoutAppVersion, "The pipe to the app could not be made: Too many open files"},
        {3, kStdoutAppVersion, "The pipe to the app could not be made: Too many open files"},
        {4, kStdoutAppVersion, "The app's descriptors could not be prepared: Too many open files"},
        {5, kOutFdAppVersion, "The app's descriptors could not be prepared: Too many open files"},
    };
    for (const auto [freeDescriptors, appVersion, expected] : cases) {
        SCOPED_TRACE(std::to_string(freeDescriptors) + " descriptors free");
        // A limit below which exactly `freeDescriptors` numbers are unused.
        const auto open = app::ownDescriptors();
        const auto isOpen = [&open](rlim_t fd) { return std::binary_search(open.begin(), open.end(), static_cast<int>(fd)); };
        rlim_t limit = 0;
        for (int unused = 0; unused < freeDescriptors; ++limit) {
            unused += isOpen(limit) ? 0 : 1;
        }
        rlimit lowered = original;
        lowered.rlim_cur = limit;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        std::exception_ptr failure;
        try {
            platform().launchChild(app().executablePath(), segment(), {}, appVersion);
        } catch (...) {
            failure = std::current_exception();
        }
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);
        // Looked at only now: the sanitizers' type checks need descriptors too.
        std::string error = "(no error)";
        try {
            if (failure) {
                std::rethrow_exception(failure);
            }
        } catch (const std::runtime_error& exception) {
            error = exception.what();
        }
        EXPECT_EQ(error, expected);
        EXPECT_EQ(app::ownDescriptors(), open);
    }
    EXPECT_EQ(childProcesses(), std::vector<pid_t>{});
}

// What this shows: every pipe end is close-on-exec from birth.
TEST_F(ChildProcessStartFailureTest, PipesAreBornCloseOnExec) {
    Pipe pipe;
    for (int fd : {pipe.readEnd.get(), pipe.writeEnd.get()}) {
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
    }
    EXPECT_LT(pipe.readEnd.get(), pipe.writeEnd.get());
}

using ChildProcessEndTest = ChildProcessTest;

// What this shows: wait gives the exit code of a normal exit and the raw status
// of a signal's death.
TEST_F(ChildProcessEndTest, WaitReturnsExitCodeOrSignal) {
    struct Case {
        const char* action;
        int expected;
    };
    for (const Case c : {Case{"exit 0", 0}, Case{"exit 3", 3}, Case{"exit 255", 255}, Case{"signal 9", 9},
                         Case{"signal 15", 15}}) {
        auto child = launch({c.action});
        EXPECT_EQ(child->wait(), c.expected) << c.action;
    }
}

// What this shows: a wait that cannot wait (the app is reaped already) returns -2.
TEST_F(ChildProcessEndTest, WaitAfterWaitReturnsMinusTwo) {
    auto child = launch({"exit 3"});
    EXPECT_EQ(child->wait(), 3);
    EXPECT_EQ(child->wait(), -2);
}

// What this shows: detaching from an app that has ended reaps it at once and
// says how it ended, "successfully" only for an exit code of 0.
TEST_F(ChildProcessEndTest, DetachFromAnEndedAppReapsItAtOnce) {
    struct Case {
        const char* action;
        const char* line;
    };
    for (const Case c : {Case{"exit 0", "Child process finished successfully (sync)\n"},
                         Case{"exit 3", "Child process finished with exit code 3 (sync)\n"},
                         Case{"signal 15", "Child process ended by signal 15 (sync)\n"}}) {
        const std::string before = errorText();
        auto child = launch({c.action});
        const pid_t pid = appPid();
        ASSERT_GT(pid, 0);
        waitUntilEnded(pid);
        child->detach();
        EXPECT_EQ(childProcesses(), std::vector<pid_t>{}) << c.action << ": the app was not reaped";
        child.reset();
        EXPECT_EQ(errorText().substr(before.size()), c.line) << c.action;
    }
}

// What this shows: when the host has collected the app itself, the handle
// learns it at once: wait gives -2 (the status is the host's), the handle
// goes without a kill, and nothing waits on the number, which may be another
// process's by now.
TEST_F(ChildProcessEndTest, AppCollectedByTheHostFirst) {
    Watchdog watchdog("an app the host collected", std::chrono::seconds(20));
    for (const bool waits : {true, false}) {
        const std::string before = errorText();
        auto child = launch({"exit 3"});
        const pid_t pid = appPid();
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
        if (waits) {
            EXPECT_EQ(child->wait(), -2);
        }
        child.reset();
        EXPECT_EQ(errorText().substr(before.size()), "") << (waits ? "waited" : "dropped");
    }
}

// What this shows: write hands over everything, far more than a pipe holds,
// across the short writes that takes.
TEST_F(ChildProcessEndTest, WriteHandsOverMoreThanAPipeHolds) {
    constexpr std::size_t kBytes = 1 << 20;
    auto child = launch({"echo-stdin " + std::to_string(kBytes), "exit 0"});
    std::string sent(kBytes, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<char>(i * 7 + i / 4096);
    }
    child->write(sent.data(), sent.size());
    EXPECT_EQ(readStatus(*child, kBytes) == sent, true) << "the app did not get every byte in order";
    EXPECT_EQ(child->wait(), 0);
}

// What this shows: dropping the handle of a running app kills and reaps it;
// dropping it after the app has ended only reaps it, silently.
TEST_F(ChildProcessEndTest, AbandonedAppIsKilledOnlyWhenStillRunning) {
    auto running = launch({"status 1", "sleep 600000", "exit 0"});
    ASSERT_EQ(readStatus(*running, 1), "1");
    running.reset();
    EXPECT_EQ(errorText(), "child process was abandoned, killing it\n");
    EXPECT_EQ(childProcesses(), std::vector<pid_t>{}) << "the abandoned app is still there";

    auto ended = launch({"exit 0"});
    const pid_t pid = appPid();
    ASSERT_GT(pid, 0);
    waitUntilEnded(pid);
    const std::string before = errorText();
    ended.reset();
    EXPECT_EQ(errorText(), before);
    EXPECT_EQ(childProcesses(), std::vector<pid_t>{}) << "the ended app was not reaped";
}

// What this shows: the status read ends as soon as the app has ended, even
// while a process it left behind holds the status pipe.
TEST_F(ChildProcessEndTest, ReadEndsWhenTheAppEndsThoughItsChildHoldsThePipe) {
    Watchdog watchdog("the status read", std::chrono::seconds(20));
    auto child = launch({"spawn 60000 " + file("grandchild").string(), "exit 0"});
    char status = 0;
    EXPECT_THROW(child->read(&status, 1), IpcException);
    child->wait();
    std::ifstream in(file("grandchild"));
    pid_t grandchild = 0;
    if (in >> grandchild && grandchild > 0) {
        killAndReap(grandchild);
    }
}

// What this shows: waitForExit drains what the app writes after its status
// (more than a pipe holds), hands back the first byte, reaps an app that ends
// (also while its child holds the pipe), and leaves one that runs past the
// limit to the handle, which still kills it when dropped.
TEST_F(ChildProcessEndTest, WaitForExitDrainsAndIsBounded) {
    struct Case {
        const char* name;
        std::vector<std::string> script;
        std::chrono::milliseconds limit;
        bool exited;
        std::optional<char> firstByte;
    };
    const Case cases[] = {
        {"style, then 100 000 bytes", {"status 1", "status n", "flood 100000", "exit 0"}, std::chrono::seconds(20),
         true, 'n'},
        {"no style", {"status 1", "exit 0"}, std::chrono::seconds(20), true, std::nullopt},
        {"style, then a child that keeps the pipe",
         {"status 1", "status f", "spawn 600000 " + file("grandchild").string(), "exit 0"}, std::chrono::seconds(20),
         true, 'f'},
        {"runs on", {"status 1", "sleep 600000"}, std::chrono::milliseconds(100), false, std::nullopt},
    };
    for (const Case& c : cases) {
        Watchdog watchdog(c.name, std::chrono::seconds(40));
        auto child = launch(c.script, kOutFdAppVersion);
        ASSERT_EQ(readStatus(*child, 1), "1") << c.name;
        const ChildProcess::Ending ending = child->waitForExit(c.limit);
        EXPECT_EQ(ending.exited, c.exited) << c.name;
        EXPECT_EQ(ending.firstByte, c.firstByte) << c.name;
        // The grandchild holds the pipe until it is ended; its pid file is written before the app exits.
        std::ifstream grandchildFile(file("grandchild"));
        if (pid_t grandchild = 0; grandchildFile >> grandchild && grandchild > 0) {
            killAndReap(grandchild);
        }
        EXPECT_EQ(childProcesses().empty(), c.exited) << c.name;
        const std::string before = errorText();
        child.reset();
        EXPECT_EQ(errorText().substr(before.size()), c.exited ? "" : "child process was abandoned, killing it\n")
            << c.name;
    }
}

// Linux only: another process's pipe ends, told apart by inode, are read from /proc.
#if defined(__linux__)
// The pipe inodes ("pipe:[n]") a process holds.
std::set<std::string> pipesOf(pid_t pid) {
    std::set<std::string> result;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (target.rfind("pipe:", 0) == 0) {
            result.insert(target);
        }
    }
    return result;
}

// A program that would sleep for minutes goes however the test ends.
struct KillOnExit {
    pid_t pid;
    ~KillOnExit() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// Until a new process has run execve it may still hold a copy of every
// descriptor of ours; only what it keeps after execve counts.
void waitUntilRunning(pid_t pid, const fs::path& executable) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::error_code error;
        if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == executable) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "process " << pid << " never ran " << executable;
}

// What this shows: a program that another thread of the host starts at the
// moment of the launch, or one the host starts while the app runs, holds none
// of the session's pipe ends, so the app's end is seen while that program lives.
TEST_F(ChildProcessEndTest, OtherProgramsDoNotHoldThePipesOpen) {
    const TestAppBundle other = TestAppBundle::copyTo(file("other"));
    other.script({"sleep 600000"});
    const auto pipesBefore = pipesOf(getpid());
    spawnOnNextSpawn(other.executablePath().string());
    auto child = launch({"sleep 200", "exit 0"});
    std::set<std::string> sessionPipes;
    for (const auto& pipe : pipesOf(getpid())) {
        if (pipesBefore.count(pipe) == 0) {
            sessionPipes.insert(pipe);
        }
    }
    ASSERT_EQ(sessionPipes.size(), 2u) << "the input pipe's write end and the status pipe's read end";
    const pid_t atLaunch = lastSpawnedProgram();
    ASSERT_GT(atLaunch, 0);
    const KillOnExit endAtLaunch{atLaunch};
    const auto before = childProcesses();
    // Its own bundle: the first app may not have read its script yet.
    auto meanwhile = platform().launchChild(other.executablePath(), segment(), {}, kStdoutAppVersion);
    std::vector<pid_t> started;
    for (pid_t pid : childProcesses()) {
        if (std::find(before.begin(), before.end(), pid) == before.end()) {
            started.push_back(pid);
        }
    }
    ASSERT_EQ(started.size(), 1u);

    for (const pid_t program : {atLaunch, started.front()}) {
        waitUntilRunning(program, fs::canonical(other.executablePath()));
        std::set<std::string> shared;
        const auto theirs = pipesOf(program);
        std::set_intersection(sessionPipes.begin(), sessionPipes.end(), theirs.begin(), theirs.end(),
                              std::inserter(shared, shared.begin()));
        EXPECT_EQ(shared, std::set<std::string>{}) << "program " << program << " holds our pipes";
    }
    // Only when nobody else holds the status pipe, or the read would never end.
    if (!HasFailure()) {
        EXPECT_EQ(readStatus(*child, 1), "threw: IPC pipe read error");
        EXPECT_EQ(child->wait(), 0);
    }
    meanwhile.reset();
    child.reset();
}
#endif

}  // namespace
}  // namespace kovira::test
