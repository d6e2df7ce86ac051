// Gives resources back on a thread of their own, off the caller's path.
#include "ipc/background_release.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kovira {

namespace {

// The new thread starts with every signal blocked: the host's handlers run on
// the host's threads, and the release is never interrupted.
class AllSignalsBlocked {
public:
    AllSignalsBlocked() noexcept {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous_);
    }
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;
    ~AllSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

private:
    sigset_t previous_{};
};

// Every release thread is joined, never detached: joining is the only way to
// know that a thread has left the module's code. Threads that have ended are
// joined when the next one starts; the rest when the module is unloaded (or
// the program ends), which then waits for what is left of their releases.
class ReleaseThreads {
public:
    ReleaseThreads() = default;
    ReleaseThreads(const ReleaseThreads&) = delete;
    ReleaseThreads& operator=(const ReleaseThreads&) = delete;
    ~ReleaseThreads() { joinAll(); }

    // Throws when no thread can be started; the job has not run then.
    void start(const std::shared_ptr<std::function<void()>>& job) {
        auto ended = std::make_shared<std::atomic<bool>>(false);
        std::vector<Running> finished;
        std::exception_ptr failure;
        {
            std::lock_guard lock(mutex_);
            try {
                takeEnded(finished);
                running_.reserve(running_.size() + 1);
                const AllSignalsBlocked blocked;
                running_.push_back({std::thread([job, ended] {
                                        // Taken out, so that whatever the job holds also goes on this thread.
                                        std::function<void()> work = std::move(*job);
                                        work();
                                        work = nullptr;
                                        ended->store(true);
                                    }),
                                    ended});
            } catch (...) {
                failure = std::current_exception();
            }
        }
        join(finished);
        if (failure) {
            std::rethrow_exception(failure);
        }
    }

    void joinAll() noexcept {
        std::vector<Running> all;
        {
            std::lock_guard lock(mutex_);
            all.swap(running_);
        }
        join(all);
    }

private:
    struct Running {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };

    // Moves the threads whose job has ended into `finished`; no move can throw once there is room.
    void takeEnded(std::vector<Running>& finished) {
        const auto hasEnded = [](const Running& running) { return running.ended->load(); };
        finished.reserve(static_cast<std::size_t>(std::count_if(running_.begin(), running_.end(), hasEnded)));
        for (auto it = running_.begin(); it != running_.end();) {
            if (hasEnded(*it)) {
                finished.push_back(std::move(*it));
                it = running_.erase(it);
            } else {
                ++it;
            }
        }
    }

    static void join(std::vector<Running>& threads) noexcept {
        for (Running& running : threads) {
            if (running.thread.joinable()) {
                running.thread.join();
            }
        }
    }

    std::mutex mutex_;
    std::vector<Running> running_;
};

ReleaseThreads& releaseThreads() {
    static ReleaseThreads threads;
    return threads;
}

}  // namespace

void releaseInBackground(std::function<void()> release) noexcept {
    if (!release) {
        return;
    }
    // Shared, so that the job is still here to run should the thread not start.
    std::shared_ptr<std::function<void()>> job;
    try {
        job = std::make_shared<std::function<void()>>(std::move(release));
        releaseThreads().start(job);
        return;
    } catch (...) {
    }
    if (job) {
        (*job)();
    } else {
        release();
    }
}

void waitForBackgroundReleases() noexcept {
    releaseThreads().joinAll();
}

}  // namespace kovira
