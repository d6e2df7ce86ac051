// The hand-over between the host's main thread, held in the wait window, and
// the Start's worker: the wait ends only when the worker has really finished,
// however often the window's loop ends early, and work the worker hands to
// the main thread (an alert) runs there while it waits.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace kovira {

class ModalWait {
public:
    // `wakeLoop` is called on the worker after it handed something over, to
    // make a waiting loop (a window's modal loop) call serve() later; it runs
    // under the wait's lock, so it must only post, never wait. It is called
    // only while wait() runs that loop (from just before it starts until it
    // has returned): nothing is posted to a loop that may never run again, so
    // nothing posted can run once the Start has returned and the host may have
    // unloaded the module. Without a loop the waiting thread sleeps on a
    // condition variable instead.
    explicit ModalWait(std::function<void()> wakeLoop = {}) : wakeLoop_(std::move(wakeLoop)) {}
    ModalWait(const ModalWait&) = delete;
    ModalWait& operator=(const ModalWait&) = delete;

    // Main thread: returns once finish() has been called. `runLoop` runs the
    // window's modal loop and returns when that ends for whatever reason; it
    // is run again until the worker has finished. Empty: no loop, just wait.
    // Ready for the next Start when it returns.
    void wait(const std::function<void()>& runLoop);
    // Main thread, from inside the loop: runs what was handed over; true once
    // the worker has finished (the loop may then end).
    bool serve();
    // Worker, last: the main thread's wait may end.
    void finish();
    // Worker: runs `task` on the waiting main thread and returns when it has
    // run. Must be called before finish().
    void runOnWaitingThread(std::function<void()> task);

private:
    struct Task {
        std::function<void()> work;
        bool done = false;
    };
    void wake();

    const std::function<void()> wakeLoop_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Task*> tasks_;
    bool finished_ = false;
    // Set by the waiting thread around each run of its loop.
    bool looping_ = false;
};

}  // namespace kovira
