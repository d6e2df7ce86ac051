// Gives resources back on a thread of their own, off the caller's path.
#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace kovira {

// Runs `release` on a new, detached thread with every signal blocked, and
// returns at once. `release` must not throw, and must touch nothing of the
// host and nothing of the caller's frame: it may still run after the host's
// call into the module has returned, so the module is pinned (it stays loaded
// whatever the host unloads). Where no thread can be started it runs here.
void releaseInBackground(std::function<void()> release) noexcept;

// Destroys `owned` on such a thread. For a segment that is the unmapping and
// closing that give its pages back, which the kernel does page by page.
template <typename T>
void releaseInBackground(std::unique_ptr<T> owned) noexcept {
    if (!owned) {
        return;
    }
    // Left in `owned` (and so released here) when the hand-over cannot be made.
    try {
        std::shared_ptr<T> shared = std::move(owned);
        releaseInBackground(std::function<void()>([shared = std::move(shared)]() mutable { shared.reset(); }));
    } catch (...) {
    }
}

// Blocks until every release started so far has ended: for callers that
// must know the memory is back (tests, measurements), never for a Start.
void waitForBackgroundReleases() noexcept;

}  // namespace kovira
