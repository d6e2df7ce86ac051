/*
 * Makes the process reap its own children from a SIGCHLD handler and lets a test look up what was
 * reaped. The handler puts status and pid in a fixed table and writes the pid to a pipe;
 * statusOf() scans the table and polls the pipe between scans. Table, count and pipe are shared by
 * the whole process, so the constructor resets the count and pids before it installs the handler.
 */
#include "tests/reliability/self_reaping_host.h"

#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "ipc/pipe.h"

namespace kovira::test {

namespace {

struct Collected {
    std::atomic<pid_t> pid{0};
    std::atomic<int> status{0};
};

// Only what a signal handler may touch.
std::array<Collected, 256> gCollected;
std::atomic<std::size_t> gCount{0};
int gCollectedPipe = -1;

void collectAll(int) {
    const int savedErrno = errno;
    int status = 0;
    // Pending SIGCHLDs merge into one, so a single run must take every child that has ended.
    for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
        const std::size_t slot = gCount.fetch_add(1);
        if (slot < gCollected.size()) {
            // Status before pid: statusOf() matches the pid first, and must then find the status
            // already there.
            gCollected[slot].status.store(status);
            gCollected[slot].pid.store(pid);
        }
        [[maybe_unused]] const ssize_t n = write(gCollectedPipe, &pid, sizeof pid);
    }
    errno = savedErrno;
}

Pipe gPipe;

}  // namespace

SelfReapingHost::SelfReapingHost() {
    gCount = 0;
    for (Collected& entry : gCollected) {
        entry.pid = 0;
    }
    // With a full pipe the write fails instead of blocking inside the handler.
    fcntl(gPipe.writeEnd.get(), F_SETFL, O_NONBLOCK);
    gCollectedPipe = gPipe.writeEnd.get();
    struct sigaction action {};
    action.sa_handler = collectAll;
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&action.sa_mask);
    sigaction(SIGCHLD, &action, &previous_);
}

SelfReapingHost::~SelfReapingHost() {
    sigaction(SIGCHLD, &previous_, nullptr);
}

namespace {

void changeSignalMask(int how) noexcept {
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    pthread_sigmask(how, &child, nullptr);
}

}  // namespace

void SelfReapingHost::blockSignalsHere() noexcept {
    changeSignalMask(SIG_BLOCK);
}

void SelfReapingHost::takeSignalsHere() noexcept {
    changeSignalMask(SIG_UNBLOCK);
}

int SelfReapingHost::collectedPids() const noexcept {
    return gPipe.readEnd.get();
}

std::optional<int> SelfReapingHost::statusOf(const Helper& helper, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::size_t count = std::min(gCount.load(), gCollected.size());
        for (std::size_t i = helper.firstSlot_; i < count; ++i) {
            if (gCollected[i].pid.load() == helper.pid_) {
                return gCollected[i].status.load();
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        // Woken by the handler's next collection.
        pollfd entry{gPipe.readEnd.get(), POLLIN, 0};
        poll(&entry, 1, 20);
    }
}

SelfReapingHost::Helper::Helper(int exitCode) {
    Pipe hold;
    // Read before the fork: a child that ended at once could otherwise land in a slot below this
    // one and never be found.
    firstSlot_ = gCount.load();
    pid_ = fork();
    if (pid_ == 0) {
        // The child's own copy would keep the pipe open, and the poll would not see the parent's
        // end close.
        hold.writeEnd.close();
        // Ends when the write end closes: release(), or the test process going.
        pollfd entry{hold.readEnd.get(), POLLIN, 0};
        poll(&entry, 1, 60000);
        _exit(exitCode);
    }
    hold_ = std::move(hold.writeEnd);
}

SelfReapingHost::Helper::~Helper() {
    release();
}

void SelfReapingHost::Helper::release() noexcept {
    hold_.close();
}

}  // namespace kovira::test
