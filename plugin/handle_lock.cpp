// Keeps one host handle locked, and unlocks it when it goes.
#include "plugin/handle_lock.h"

namespace kovira {

Ptr HandleLock::lock(Handle handle) {
    unlock();
    // Not moved high: the block stays where it is while it is locked.
    Ptr bytes = handleProcs_->lockProc(handle, false);
    handle_ = handle;
    return bytes;
}

void HandleLock::unlock() noexcept {
    if (handle_ != nullptr) {
        handleProcs_->unlockProc(handle_);
        handle_ = nullptr;
    }
}

}  // namespace kovira
