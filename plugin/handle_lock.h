// Keeps one host handle locked, and unlocks it when it goes.
#pragma once

#include "hostapi/host_interface.h"

namespace kovira {

class HandleLock {
public:
    explicit HandleLock(HandleProcs* handleProcs) noexcept : handleProcs_(handleProcs) {}
    HandleLock(const HandleLock&) = delete;
    HandleLock& operator=(const HandleLock&) = delete;
    ~HandleLock() { unlock(); }

    // The address of the handle's bytes, valid until unlock().
    Ptr lock(Handle handle);
    void unlock() noexcept;

private:
    HandleProcs* handleProcs_;
    Handle handle_ = nullptr;
};

}  // namespace kovira
