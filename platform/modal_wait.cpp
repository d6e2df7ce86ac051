#include "platform/modal_wait.h"

#include "platform/dialog_texts.h"

namespace kovira {

void ModalWait::wait(const std::function<void()>& runLoop) {
    for (;;) {
        if (serve()) {
            break;
        }
        if (runLoop) {
            {
                std::lock_guard lock(mutex_);
                if (finished_ || !tasks_.empty()) {
                    continue;  // came before the loop could be woken for it
                }
                looping_ = true;
            }
            runLoop();
            // Ended early (another abort, an exception): a short pause, so
            // that a loop that keeps ending at once does not spin.
            std::unique_lock lock(mutex_);
            looping_ = false;
            changed_.wait_for(lock, kWaitPollInterval, [this] { return finished_ || !tasks_.empty(); });
            continue;
        }
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return finished_ || !tasks_.empty(); });
    }
    std::lock_guard lock(mutex_);
    finished_ = false;
}

bool ModalWait::serve() {
    std::unique_lock lock(mutex_);
    while (!tasks_.empty()) {
        Task* task = tasks_.front();
        tasks_.pop_front();
        lock.unlock();
        try {
            task->work();
        } catch (...) {
            // The worker is waiting for it either way; an alert that failed is not worth a hang.
        }
        lock.lock();
        task->done = true;
        changed_.notify_all();
    }
    return finished_;
}

void ModalWait::finish() {
    // Everything under the lock: once the main thread has seen the finish,
    // the Start may return and the platform go at exit, with this worker
    // (detached) still on its way out.
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
    wake();
}

void ModalWait::runOnWaitingThread(std::function<void()> task) {
    Task handed{std::move(task)};
    std::unique_lock lock(mutex_);
    tasks_.push_back(&handed);
    changed_.notify_all();
    wake();
    changed_.wait(lock, [&handed] { return handed.done; });
}

void ModalWait::wake() {
    if (looping_ && wakeLoop_) {
        wakeLoop_();
    }
}

}  // namespace kovira
