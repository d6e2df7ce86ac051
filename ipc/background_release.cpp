// Gives resources back on a thread of their own, off the caller's path.
#include "ipc/background_release.h"

#include <signal.h>

#include <atomic>
#include <memory>
#include <thread>

#include "ipc/module_pin.h"

namespace kovira {

namespace {

// Trivially destructible: a release may still end while the process exits.
std::atomic<unsigned> gReleasesRunning = 0;

void releaseEnded() noexcept {
    gReleasesRunning.fetch_sub(1);
    gReleasesRunning.notify_all();
}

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

}  // namespace

void releaseInBackground(std::function<void()> release) noexcept {
    if (!release) {
        return;
    }
    // The host may unload the module once its call has returned, while the
    // thread still runs; a failed pin means the code is in the main program.
    pinThisModule();
    gReleasesRunning.fetch_add(1);
    // Shared, so that the job is still here to run should the thread not start.
    std::shared_ptr<std::function<void()>> job;
    try {
        job = std::make_shared<std::function<void()>>(std::move(release));
        const AllSignalsBlocked blocked;
        std::thread([job] {
            // Taken out, so that whatever the job holds also goes on this thread.
            std::function<void()> work = std::move(*job);
            work();
            work = nullptr;
            releaseEnded();
        }).detach();
        return;
    } catch (...) {
    }
    if (job) {
        (*job)();
    } else {
        release();
    }
    releaseEnded();
}

void waitForBackgroundReleases() noexcept {
    for (unsigned running = gReleasesRunning.load(); running != 0; running = gReleasesRunning.load()) {
        gReleasesRunning.wait(running);
    }
}

}  // namespace kovira
