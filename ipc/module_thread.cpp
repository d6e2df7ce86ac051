// A thread that may outlive the host's call into the module.
#include "ipc/module_thread.h"

#include <thread>
#include <utility>

#include "ipc/module_pin.h"
#include "posix/all_signals_blocked.h"

namespace kovira {

// The new thread inherits the mask in force while it is made.
void startModuleThread(std::function<void()> work) {
    pinThisModule();
    const AllSignalsBlocked blocked;
    std::thread(std::move(work)).detach();
}

}  // namespace kovira
