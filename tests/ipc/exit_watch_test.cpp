// ExitWatch against real child processes and pipes, with the system's exit
// event and with the polling that systems without one get.
#include "ipc/exit_watch.h"

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ipc/pipe.h"
#include "ipc/process_handle.h"
#include "ipc/wait_stop.h"
#include "tests/support/process_probe.h"
#include "tests/support/watchdog.h"

namespace kovira {
namespace {

using namespace std::chrono_literals;

// A forked child that runs `body` with the pipe's write end and exits 0; a
// grandchild it forks holds that end after the child is gone, when asked to.
// Both are in a process group of their own, which the destructor ends.
class WatchedChild {
public:
    WatchedChild(const std::function<void(int writeEnd)>& body, bool grandchildHolds) {
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            pipe_.readEnd.close();
            body(pipe_.writeEnd.get());
            if (grandchildHolds && fork() == 0) {
                pause();
                _exit(0);
            }
            _exit(0);
        }
        setpgid(pid_, pid_);
        pipe_.writeEnd.close();
    }
    WatchedChild(const WatchedChild&) = delete;
    WatchedChild& operator=(const WatchedChild&) = delete;
    ~WatchedChild() {
        if (pid_ <= 0) {
            return;
        }
        kill(-pid_, SIGKILL);
        while (waitpid(-pid_, nullptr, 0) > 0 || errno == EINTR) {
        }
    }

    pid_t pid() const { return pid_; }
    int readEnd() const { return pipe_.readEnd.get(); }
    // The child's exit status, collected here: the watch must have left it.
    int reap() {
        int status = -1;
        return waitpid(pid_, &status, 0) == pid_ ? status : -1;
    }

private:
    Pipe pipe_;
    pid_t pid_ = -1;
};

std::string describe(const ExitWatch::Event& event) {
    return std::string(event.readable ? "readable" : "not readable") + (event.exited ? ", exited" : ", running");
}

struct WatchCase {
    const char* name;
    std::function<void(int)> body;
    bool grandchildHolds;                                  // a grandchild keeps the pipe
    std::optional<std::chrono::milliseconds> limit;
    std::string expected;
};

// What this shows: data that the child wrote before it ended is readable, end
// of file is readable, an ended child is reported although a process it left
// behind holds the pipe, a limit ends the wait with nothing, and the child is
// left for its parent to reap, with either method.
TEST(ExitWatch, EndsAtDataEndOfFileExitOrLimit) {
    const test::ResourceSnapshot before;
    const WatchCase cases[] = {
        {"writes, then exits", [](int fd) { [[maybe_unused]] auto n = write(fd, "1", 1); }, false, std::nullopt,
         "readable"},
        {"exits without writing", [](int) {}, false, std::nullopt, "readable"},
        {"exits, its child keeps the pipe", [](int) {}, true, std::nullopt, "not readable, exited"},
        {"runs past the limit", [](int) { sleep(30); }, false, 50ms, "not readable, running"},
    };
    for (const ExitWatch::Method method : {ExitWatch::Method::Event, ExitWatch::Method::Polling}) {
        for (const WatchCase& c : cases) {
            const std::string name =
                std::string(c.name) + (method == ExitWatch::Method::Event ? ", exit event" : ", polling");
            test::Watchdog watchdog(name, std::chrono::seconds(20));
            WatchedChild child(c.body, c.grandchildHolds);
            ProcessHandle process(child.pid());
            ExitWatch watch(process, child.readEnd(), method);
            const ExitWatch::Event event = watch.wait(c.limit);
            std::string seen = describe(event);
            // Whether the exit was seen along with the data depends on timing.
            if (event.readable) {
                seen = "readable";
            }
            EXPECT_EQ(seen, c.expected) << name;
            if (event.exited) {
                const int status = child.reap();
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << ": status " << status;
            }
        }
    }
    EXPECT_EQ(before.leftovers(), "");
}

// What this shows: once the child has ended, a descriptor no longer watched
// (it reached end of file) does not keep the wait from ending.
TEST(ExitWatch, IgnoredDescriptorLeavesOnlyTheExit) {
    for (const ExitWatch::Method method : {ExitWatch::Method::Event, ExitWatch::Method::Polling}) {
        test::Watchdog watchdog("ignored descriptor", std::chrono::seconds(20));
        WatchedChild child([](int) { usleep(100 * 1000); }, false);
        ProcessHandle process(child.pid());
        ExitWatch watch(process, child.readEnd(), method);
        watch.ignoreDescriptor();
        const ExitWatch::Event event = watch.wait(std::nullopt);
        EXPECT_EQ(describe(event), "not readable, exited");
        child.reap();
    }
}

// What this shows: a stop asked for from another thread ends the wait for a
// child that neither writes nor ends, with either method.
TEST(ExitWatch, StopEndsTheWait) {
    for (const ExitWatch::Method method : {ExitWatch::Method::Event, ExitWatch::Method::Polling}) {
        test::Watchdog watchdog("stopped wait", std::chrono::seconds(20));
        WatchedChild child([](int) { sleep(30); }, 0);
        ProcessHandle process(child.pid());
        ExitWatch watch(process, child.readEnd(), method);
        WaitStop stop;
        watch.watchStop(stop.descriptor());
        std::thread user([&stop] { stop.request(); });
        const ExitWatch::Event event = watch.wait(std::nullopt);
        user.join();
        EXPECT_TRUE(event.stopped);
        EXPECT_EQ(describe(event), "not readable, running");
    }
}

}  // namespace
}  // namespace kovira
