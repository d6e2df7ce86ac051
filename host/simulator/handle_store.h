// The host's memory handles: made, locked, resized and freed only through the host,
// with every misuse reported.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/simulator/call_log.h"
#include "hostapi/host_interface.h"

namespace kovira::host {

class HandleStore {
public:
    explicit HandleStore(CallLog& log) : log_(log) {}
    HandleStore(const HandleStore&) = delete;
    HandleStore& operator=(const HandleStore&) = delete;

    Handle create(std::span<const std::uint8_t> bytes);
    Handle create(std::int32_t size);
    void dispose(Handle handle, std::string_view proc);
    std::int32_t size(Handle handle);
    OSErr resize(Handle handle, std::int32_t size);
    Ptr lock(Handle handle);
    void unlock(Handle handle);

    bool isLive(Handle handle) const;
    // A copy of a live handle's bytes; nullopt for any other handle.
    std::optional<std::vector<std::uint8_t>> bytes(Handle handle) const;
    std::vector<Handle> liveHandles() const;

    int live() const;
    int outstandingLocks() const;
    int disposed() const;

private:
    // Entries outlive disposal so that a disposed handle is never handed out again
    // and a second disposal is recognised.
    struct Entry {
        std::vector<char> bytes;
        Ptr master = nullptr;
        int locks = 0;
        bool disposed = false;
    };

    Entry* find(Handle handle) const;       // under mutex_
    Entry* findLive(Handle handle, std::string_view proc) const;  // under mutex_; reports misuse

    CallLog& log_;
    mutable std::mutex mutex_;
    std::map<Handle, std::unique_ptr<Entry>> entries_;
    int disposed_ = 0;
};

}  // namespace kovira::host
