// Gives resources back on a thread of their own, off the caller's path.
#include "ipc/background_release.h"

#include <atomic>
#include <memory>

#include "ipc/module_thread.h"

namespace kovira {

namespace {

// Trivially destructible: a release may still end while the process exits.
std::atomic<unsigned> gReleasesRunning = 0;

void releaseEnded() noexcept {
    gReleasesRunning.fetch_sub(1);
    gReleasesRunning.notify_all();
}

}  // namespace

void releaseInBackground(std::function<void()> release) noexcept {
    if (!release) {
        return;
    }
    gReleasesRunning.fetch_add(1);
    // Shared, so that the job is still here to run should the thread not start.
    std::shared_ptr<std::function<void()>> job;
    try {
        job = std::make_shared<std::function<void()>>(std::move(release));
        startModuleThread([job] {
            // Taken out, so that whatever the job holds also goes on this thread.
            std::function<void()> work = std::move(*job);
            work();
            work = nullptr;
            releaseEnded();
        });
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
