// The host's scripting descriptors: a descriptor handle holds its items, and
// read and write tokens walk and build them.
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
#include "host/simulator/handle_store.h"
#include "host/simulator/host_simulator.h"
#include "hostapi/host_interface.h"

namespace kovira::host {

// What getEnumeratedProc answers for an item that holds no enumerated value.
inline constexpr OSErr kDescriptorTypeMismatch = -1700;
// What it answers when no key is current.
inline constexpr OSErr kDescriptorNoCurrentKey = -1715;

// Items of these types hold plain values; an item of any other type holds an
// enumerated value whose enumeration is the type.
bool holdsEnumeratedValue(const DescriptorItem& item);

// A handle's bytes: the items one after the other, key, type and value, native order.
std::vector<std::uint8_t> encodeDescriptor(const Descriptor& descriptor);
std::optional<Descriptor> decodeDescriptor(std::span<const std::uint8_t> bytes);

class DescriptorStore {
public:
    DescriptorStore(CallLog& log, HandleStore& handles) : log_(log), handles_(handles) {}
    DescriptorStore(const DescriptorStore&) = delete;
    DescriptorStore& operator=(const DescriptorStore&) = delete;

    Handle makeHandle(const Descriptor& descriptor);
    std::optional<Descriptor> read(Handle handle) const;

    PIReadDescriptor openRead(Handle descriptor);
    OSErr closeRead(PIReadDescriptor token);
    bool nextKey(PIReadDescriptor token, DescriptorKeyID* key, DescriptorTypeID* type, int32* flags);
    OSErr enumerated(PIReadDescriptor token, DescriptorEnumID* value);

    PIWriteDescriptor openWrite();
    OSErr putEnumerated(PIWriteDescriptor token, DescriptorKeyID key, DescriptorTypeID type,
                        DescriptorEnumID value);
    OSErr closeWrite(PIWriteDescriptor token, PIDescriptorHandle* newDescriptor);

    // One line per token that was opened and never closed.
    std::vector<std::string> openTokens() const;

private:
    struct ReadToken {
        Descriptor items;
        std::size_t next = 0;
        std::optional<DescriptorItem> current;
        bool closed = false;
    };
    struct WriteToken {
        Descriptor items;
        bool closed = false;
    };

    ReadToken* openReadToken(PIReadDescriptor token, std::string_view proc);     // under mutex_
    WriteToken* openWriteToken(PIWriteDescriptor token, std::string_view proc);  // under mutex_

    CallLog& log_;
    HandleStore& handles_;
    mutable std::mutex mutex_;
    // Closed tokens stay, so that a second close is recognised.
    std::map<const void*, std::unique_ptr<ReadToken>> reads_;
    std::map<const void*, std::unique_ptr<WriteToken>> writes_;
};

}  // namespace kovira::host
