/*
 * Collects every child of the process from a SIGCHLD handler and records each end twice: pid and
 * wait status in a fixed table, the pid alone in a pipe that a thread can poll. Table, count and
 * pipe belong to the whole process; the constructor resets the first two, so two hosts must not
 * overlap. A Helper is a shell child held alive by a pipe, and statusOf() finds its status in the
 * table once the handler has collected it.
 */
#include "tests/reliability/self_reaping_host.h"

#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "ipc/pipe.h"
#include "tests/support/spawn_setup.h"

extern char** environ;

namespace kovira::test {

namespace {

// A pid of 0 marks a slot that is not filled yet.
struct Collected {
    std::atomic<pid_t> pid{0};
    std::atomic<int> status{0};
};

// Only what a signal handler may touch.
std::array<Collected, 256> gCollected;
std::atomic<std::size_t> gCount{0};
int gCollectedPipe = -1;

// One SIGCHLD can stand for several ended children, hence the loop. errno is put back because the
// handler may interrupt code that is about to read it.
void collectAll(int) {
    const int savedErrno = errno;
    int status = 0;
    for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
        const std::size_t slot = gCount.fetch_add(1);
        if (slot < gCollected.size()) {
            // Status before pid: statusOf() matches on the pid, so a match means the status is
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
    // A full pipe must make the handler's write fail, not block; the table still has the pid.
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
        // The count runs on past the table: after 300 collections only 256 slots are searched.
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
        // The 20 ms cap covers a pid that another thread has already read from the pipe.
        poll(&entry, 1, 20);
    }
}

SelfReapingHost::Helper::Helper(int exitCode) {
    Pipe hold;
    // Taken before the spawn, so that even a helper that ends at once lands at or after this slot.
    firstSlot_ = gCount.load();
    // A program of its own, not a fork of this process, which has loaded the
    // module. It ends when the write end closes: release(), or this process going.
    const std::string script = "while read -r line; do :; done; exit " + std::to_string(exitCode);
    const char* const argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(setup.actions(), hold.readEnd.get(), STDIN_FILENO);
    if (const int error = posix_spawn(&pid_, argv[0], setup.actions(), setup.attributes(),
                                      const_cast<char* const*>(argv), environ);
        error != 0) {
        throw std::runtime_error(std::string("cannot start the host's helper: ") + std::strerror(error));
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
