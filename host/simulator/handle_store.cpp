#include "host/simulator/handle_store.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kovira::host {

namespace {

std::string describe(Handle handle) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", static_cast<void*>(handle));
    return text;
}

}  // namespace

Handle HandleStore::create(std::span<const std::uint8_t> bytes) {
    auto entry = std::make_unique<Entry>();
    entry->bytes.reserve(std::max<std::size_t>(bytes.size(), 1));  // a master pointer is never null
    entry->bytes.assign(bytes.begin(), bytes.end());
    entry->master = entry->bytes.data();
    const Handle handle = &entry->master;
    std::lock_guard lock(mutex_);
    entries_.emplace(handle, std::move(entry));
    return handle;
}

Handle HandleStore::create(std::int32_t size) {
    if (size < 0) {
        log_.misuse("newProc with a negative size " + std::to_string(size));
        return nullptr;
    }
    const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(size), 0);
    return create(zeros);
}

HandleStore::Entry* HandleStore::find(Handle handle) const {
    const auto found = entries_.find(handle);
    return found == entries_.end() ? nullptr : found->second.get();
}

HandleStore::Entry* HandleStore::findLive(Handle handle, std::string_view proc) const {
    Entry* entry = find(handle);
    if (entry == nullptr) {
        log_.misuse(std::string(proc) + " on a handle the host did not make: " + describe(handle));
        return nullptr;
    }
    if (entry->disposed) {
        log_.misuse(std::string(proc) + " on a disposed handle: " + describe(handle));
        return nullptr;
    }
    return entry;
}

void HandleStore::dispose(Handle handle, std::string_view proc) {
    if (handle == nullptr) {
        return;  // disposing nothing is allowed, as with the system's own handles
    }
    std::lock_guard lock(mutex_);
    Entry* entry = find(handle);
    if (entry != nullptr && entry->disposed) {
        log_.misuse(std::string(proc) + " disposed a handle twice: " + describe(handle));
        return;
    }
    entry = findLive(handle, proc);
    if (entry == nullptr) {
        return;
    }
    if (entry->locks > 0) {
        log_.misuse(std::string(proc) + " disposed a locked handle: " + describe(handle));
    }
    entry->disposed = true;
    entry->locks = 0;
    entry->master = nullptr;
    std::vector<char>().swap(entry->bytes);
    ++disposed_;
}

std::int32_t HandleStore::size(Handle handle) {
    std::lock_guard lock(mutex_);
    const Entry* entry = findLive(handle, "getSizeProc");
    return entry == nullptr ? 0 : static_cast<std::int32_t>(entry->bytes.size());
}

OSErr HandleStore::resize(Handle handle, std::int32_t size) {
    constexpr OSErr kMemoryError = -108;
    std::lock_guard lock(mutex_);
    Entry* entry = findLive(handle, "setSizeProc");
    if (entry == nullptr || size < 0) {
        if (size < 0) {
            log_.misuse("setSizeProc with a negative size " + std::to_string(size));
        }
        return kMemoryError;
    }
    if (entry->locks > 0) {
        log_.misuse("setSizeProc on a locked handle: " + describe(handle));
        return kMemoryError;
    }
    entry->bytes.resize(static_cast<std::size_t>(size));
    entry->bytes.reserve(1);
    entry->master = entry->bytes.data();
    return noErr;
}

Ptr HandleStore::lock(Handle handle) {
    std::lock_guard lock(mutex_);
    Entry* entry = findLive(handle, "lockProc");
    if (entry == nullptr) {
        return nullptr;
    }
    ++entry->locks;
    return entry->master;
}

void HandleStore::unlock(Handle handle) {
    std::lock_guard lock(mutex_);
    Entry* entry = findLive(handle, "unlockProc");
    if (entry == nullptr) {
        return;
    }
    if (entry->locks == 0) {
        log_.misuse("unlockProc on a handle that is not locked: " + describe(handle));
        return;
    }
    --entry->locks;
}

bool HandleStore::isLive(Handle handle) const {
    std::lock_guard lock(mutex_);
    const Entry* entry = find(handle);
    return entry != nullptr && !entry->disposed;
}

std::optional<std::vector<std::uint8_t>> HandleStore::bytes(Handle handle) const {
    std::lock_guard lock(mutex_);
    const Entry* entry = find(handle);
    if (entry == nullptr || entry->disposed) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(entry->bytes.begin(), entry->bytes.end());
}

std::vector<Handle> HandleStore::liveHandles() const {
    std::lock_guard lock(mutex_);
    std::vector<Handle> handles;
    for (const auto& [handle, entry] : entries_) {
        if (!entry->disposed) {
            handles.push_back(handle);
        }
    }
    return handles;
}

int HandleStore::live() const {
    return static_cast<int>(liveHandles().size());
}

int HandleStore::outstandingLocks() const {
    std::lock_guard lock(mutex_);
    int locks = 0;
    for (const auto& [handle, entry] : entries_) {
        locks += entry->locks;
    }
    return locks;
}

int HandleStore::disposed() const {
    std::lock_guard lock(mutex_);
    return disposed_;
}

}  // namespace kovira::host
