// A thread that may outlive the host's call into the module.
#include "ipc/module_thread.h"

#include <signal.h>

#include <thread>
#include <utility>

#include "ipc/module_pin.h"

namespace kovira {

namespace {

// The new thread inherits the mask in force while it is made.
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

void startModuleThread(std::function<void()> work) {
    pinThisModule();
    const AllSignalsBlocked blocked;
    std::thread(std::move(work)).detach();
}

}  // namespace kovira
