// The reaper: a list of left-running apps and one thread that waits for all
// of them at once (their pidfds on Linux, a kqueue on Apple, a short poll
// elsewhere), started when the list gains its first entry.
#include "ipc/app_reaper.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <sys/event.h>
#endif

#include <cerrno>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "ipc/module_thread.h"
#include "ipc/pipe.h"
#include "posix/eintr.h"

namespace kovira {

namespace {

// Without a descriptor for an exit, how often the reaper looks.
constexpr int kExitPollMilliseconds = 50;

class Reaper {
public:
    void adopt(ProcessHandle process) {
        std::lock_guard lock(mutex_);
        if (!running_) {
            try {
                start();
            } catch (const std::exception&) {
                // Nobody could collect it: better gone than a zombie.
                process.kill();
                process.reap(true);
                std::cerr << "Child process killed: no thread to wait for it" << std::endl;
                return;
            }
        }
        waiting_.push_back(std::move(process));
        wake();
    }

private:
    // Under the lock, when no thread runs.
    void start() {
        // Only while there is something to wait for, so that nothing stays open in between.
        wakeUp_ = nonBlockingPipe();
        try {
            startModuleThread([this] { run(); });
        } catch (...) {
            wakeUp_.reset();
            throw;
        }
        running_ = true;
    }

    // Under the lock.
    void wake() noexcept {
        const char byte = 1;
        // A full pipe has a wake-up in it already.
        retryOnEintr([&] { return ::write(wakeUp_->writeEnd.get(), &byte, 1); });
    }

    static void drainWakeUps(int descriptor) noexcept {
        char bytes[64];
        while (retryOnEintr([&] { return ::read(descriptor, bytes, sizeof bytes); }) > 0) {
        }
    }

    // Collects what has ended; false once nothing is left, and the thread ends.
    bool collect() {
        std::vector<ProcessHandle::Ending> ended;
        {
            std::lock_guard lock(mutex_);
            for (auto it = waiting_.begin(); it != waiting_.end();) {
                if (it->hasExited()) {
                    ended.push_back(it->reap(false));
                    it = waiting_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const ProcessHandle::Ending& ending : ended) {
            try {
                std::cerr << describeEnding(ending, "async") << std::endl;
            } catch (...) {
            }
        }
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            running_ = false;
            wakeUp_.reset();
            return false;
        }
        return true;
    }

    void waitForAnExit() {
        int wakeUp = -1;
        {
            // Closed only by this thread, when it ends.
            std::lock_guard lock(mutex_);
            wakeUp = wakeUp_->readEnd.get();
        }
#if defined(__APPLE__)
        waitWithQueue(wakeUp);
#else
        std::vector<pollfd> entries{{wakeUp, POLLIN, 0}};
        bool polled = false;
        {
            std::lock_guard lock(mutex_);
            for (const ProcessHandle& process : waiting_) {
                if (process.exitDescriptor() >= 0) {
                    entries.push_back({process.exitDescriptor(), POLLIN, 0});
                } else {
                    polled = true;
                }
            }
        }
        poll(entries.data(), entries.size(), polled ? kExitPollMilliseconds : -1);
#endif
        drainWakeUps(wakeUp);
    }

#if defined(__APPLE__)
    void waitWithQueue(int wakeUp) {
        const FileDescriptor queue(kqueue());
        if (!queue.isValid()) {
            pollfd entry{wakeUp, POLLIN, 0};
            poll(&entry, 1, kExitPollMilliseconds);
            return;
        }
        std::vector<struct kevent> changes(1);
        EV_SET(&changes[0], wakeUp, EVFILT_READ, EV_ADD, 0, 0, nullptr);
        {
            std::lock_guard lock(mutex_);
            for (const ProcessHandle& process : waiting_) {
                struct kevent change {};
                EV_SET(&change, process.pid(), EVFILT_PROC, EV_ADD, NOTE_EXIT, 0, nullptr);
                changes.push_back(change);
            }
        }
        // One at a time: an app already gone fails its own registration only.
        bool anyGone = false;
        for (const struct kevent& change : changes) {
            anyGone = kevent(queue.get(), &change, 1, nullptr, 0, nullptr) < 0 || anyGone;
        }
        if (anyGone) {
            return;
        }
        struct kevent happened {};
        kevent(queue.get(), nullptr, 0, &happened, 1, nullptr);
    }
#endif

    void run() {
        while (collect()) {
            waitForAnExit();
        }
    }

    std::mutex mutex_;
    std::optional<Pipe> wakeUp_;
    std::vector<ProcessHandle> waiting_;
    bool running_ = false;

    static Pipe nonBlockingPipe() {
        Pipe pipe;
        fcntl(pipe.readEnd.get(), F_SETFL, O_NONBLOCK);
        fcntl(pipe.writeEnd.get(), F_SETFL, O_NONBLOCK);
        return pipe;
    }
};

Reaper& theReaper() {
    // Never destroyed: its thread may still wait while the process exits.
    static Reaper* const reaper = std::make_unique<Reaper>().release();
    return *reaper;
}

}  // namespace

void reapWhenEnded(ProcessHandle process) {
    theReaper().adopt(std::move(process));
}

}  // namespace kovira
