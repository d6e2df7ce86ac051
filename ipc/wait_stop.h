// The user's way out of a wait for the app: asked for on the host's thread,
// seen by the worker's waits, which watch its descriptor beside the app's.
#pragma once

#include <atomic>
#include <stdexcept>

#include "ipc/pipe.h"

namespace kovira {

class WaitStop {
public:
    // Throws std::runtime_error "pipe() failed".
    WaitStop() = default;
    WaitStop(const WaitStop&) = delete;
    WaitStop& operator=(const WaitStop&) = delete;

    // Any thread, any number of times.
    void request() noexcept;
    bool requested() const noexcept { return requested_.load(); }
    // Readable once requested; never read, so it stays readable.
    int descriptor() const noexcept { return pipe_.readEnd.get(); }

private:
    Pipe pipe_;
    std::atomic<bool> requested_{false};
};

// What a wait for the app throws once the user stopped it.
class WaitStopped : public std::runtime_error {
public:
    WaitStopped() : std::runtime_error("Stopped waiting for Kovira app") {}
};

}  // namespace kovira
