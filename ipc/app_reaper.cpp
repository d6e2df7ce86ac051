// The reaper: a list of left-running apps and one thread that waits for all
// of them at once, started when the list gains its first entry. What it costs
// the host in descriptors is bounded whatever the number of apps: on Apple
// one kqueue holds every exit; on Linux at most kHeldHandles pidfds are kept,
// and the apps beyond them are known by number and start time.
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

#if !defined(__APPLE__)
// How often the reaper looks at the apps it holds without a descriptor.
constexpr int kExitPollMilliseconds = 50;
#endif
#if defined(__linux__)
// The pidfds kept for left-running apps; the host's own descriptors come first.
constexpr std::size_t kHeldHandles = 16;
#endif

void report(const ProcessHandle::Ending& ending) noexcept {
    try {
        std::cerr << describeEnding(ending, "async") << std::endl;
    } catch (...) {
    }
}

class Reaper {
public:
    void adopt(ProcessHandle process) {
        if (!process.isWatched()) {
            // Nothing would tell it from a process that took over its number.
            report(process.reap(false));
            return;
        }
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
        if (!hold(process)) {
            report(process.reap(true));
            return;
        }
        waiting_.push_back(std::move(process));
        wake();
    }

private:
    // Under the lock, when no thread runs.
    void start() {
        // Only while there is something to wait for, so that nothing stays open in between.
        wakeUp_ = nonBlockingPipe();
#if defined(__APPLE__)
        queue_ = FileDescriptor(kqueue());
        struct kevent change {};
        EV_SET(&change, wakeUp_->readEnd.get(), EVFILT_READ, EV_ADD, 0, 0, nullptr);
        if (!queue_.isValid() || kevent(queue_.get(), &change, 1, nullptr, 0, nullptr) != 0) {
            const int error = errno;
            queue_.close();
            wakeUp_.reset();
            throw std::system_error(error, std::system_category(), "kqueue");
        }
#endif
        try {
            startModuleThread([this] { run(); });
        } catch (...) {
#if defined(__APPLE__)
            queue_.close();
#endif
            wakeUp_.reset();
            throw;
        }
        running_ = true;
    }

    // Under the lock: makes `process` cheap to keep. False when it has ended already and is to be collected now.
    bool hold(ProcessHandle& process) {
        if (process.hasExited()) {
            return false;
        }
#if defined(__APPLE__)
        // Its exit moves into the one queue. Registered by number, so looked
        // at again afterwards: still running then, it was running throughout,
        // and the registration is surely its own.
        struct kevent change {};
        EV_SET(&change, process.pid(), EVFILT_PROC, EV_ADD, NOTE_EXIT | NOTE_EXITSTATUS, 0, nullptr);
        const bool registered = kevent(queue_.get(), &change, 1, nullptr, 0, nullptr) == 0;
        if (!registered && errno != ESRCH) {
            // The queue refused: its own queue, watched through ours, keeps the exit.
            EV_SET(&change, process.exitQueue(), EVFILT_READ, EV_ADD, 0, 0, nullptr);
            kevent(queue_.get(), &change, 1, nullptr, 0, nullptr);
            return true;
        }
        if (!registered || process.hasExited()) {
            if (registered) {
                EV_SET(&change, process.pid(), EVFILT_PROC, EV_DELETE, 0, 0, nullptr);
                kevent(queue_.get(), &change, 1, nullptr, 0, nullptr);
            }
            return false;
        }
        process.releaseExitQueue();
#elif defined(__linux__)
        std::size_t held = 0;
        for (const ProcessHandle& waiting : waiting_) {
            held += waiting.exitDescriptor() >= 0 ? 1 : 0;
        }
        if (held >= kHeldHandles && !process.keepByStartTime()) {
            // Collected by the host meanwhile, or /proc cannot say: a descriptor more then.
            return !process.hasExited();
        }
#endif
        return true;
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
            report(ending);
        }
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            running_ = false;
#if defined(__APPLE__)
            queue_.close();
#endif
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
        int queue = -1;
        {
            std::lock_guard lock(mutex_);
            queue = queue_.get();
        }
        struct kevent happened[16];
        const int count = kevent(queue, nullptr, 0, happened, 16, nullptr);
        std::lock_guard lock(mutex_);
        for (int i = 0; i < count; ++i) {
            if (happened[i].filter != EVFILT_PROC) {
                continue;
            }
            for (ProcessHandle& process : waiting_) {
                if (process.pid() == static_cast<pid_t>(happened[i].ident) && process.exitQueue() < 0) {
                    process.noteExit((happened[i].fflags & NOTE_EXITSTATUS) != 0
                                         ? std::optional<int>(static_cast<int>(happened[i].data))
                                         : std::nullopt);
                }
            }
        }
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

    void run() {
        while (collect()) {
            waitForAnExit();
        }
    }

    std::mutex mutex_;
    std::optional<Pipe> wakeUp_;
#if defined(__APPLE__)
    FileDescriptor queue_;
#endif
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
