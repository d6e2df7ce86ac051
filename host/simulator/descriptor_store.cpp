#include "host/simulator/descriptor_store.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace kovira::host {

namespace {

constexpr std::size_t kItemBytes = 3 * sizeof(std::uint32_t);

constexpr std::array kPlainValueTypes = {
    fourCharCode("long"), fourCharCode("doub"), fourCharCode("UntF"), fourCharCode("bool"),
    fourCharCode("TEXT"), fourCharCode("alis"), fourCharCode("obj "), fourCharCode("VlLs"),
    fourCharCode("type"), fourCharCode("GlbC"), fourCharCode("GlbO"), fourCharCode("null"),
};

std::string describe(const void* token) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", token);
    return text;
}

}  // namespace

bool holdsEnumeratedValue(const DescriptorItem& item) {
    return std::find(kPlainValueTypes.begin(), kPlainValueTypes.end(), item.type) == kPlainValueTypes.end();
}

std::vector<std::uint8_t> encodeDescriptor(const Descriptor& descriptor) {
    std::vector<std::uint8_t> bytes(descriptor.size() * kItemBytes);
    std::uint8_t* at = bytes.data();
    for (const DescriptorItem& item : descriptor) {
        for (const std::uint32_t word : {item.key, item.type, item.value}) {
            std::memcpy(at, &word, sizeof word);
            at += sizeof word;
        }
    }
    return bytes;
}

std::optional<Descriptor> decodeDescriptor(std::span<const std::uint8_t> bytes) {
    if (bytes.size() % kItemBytes != 0) {
        return std::nullopt;
    }
    Descriptor descriptor(bytes.size() / kItemBytes);
    const std::uint8_t* at = bytes.data();
    for (DescriptorItem& item : descriptor) {
        for (std::uint32_t* word : {&item.key, &item.type, &item.value}) {
            std::memcpy(word, at, sizeof *word);
            at += sizeof *word;
        }
    }
    return descriptor;
}

Handle DescriptorStore::makeHandle(const Descriptor& descriptor) {
    return handles_.create(std::span<const std::uint8_t>(encodeDescriptor(descriptor)));
}

std::optional<Descriptor> DescriptorStore::read(Handle handle) const {
    const auto bytes = handles_.bytes(handle);
    if (!bytes) {
        return std::nullopt;
    }
    return decodeDescriptor(*bytes);
}

PIReadDescriptor DescriptorStore::openRead(Handle descriptor) {
    if (!handles_.isLive(descriptor)) {
        log_.misuse("openReadDescriptorProc on a handle that is not a live host handle");
        return nullptr;
    }
    const auto items = read(descriptor);
    if (!items) {
        log_.misuse("openReadDescriptorProc on a handle that holds no descriptor");
        return nullptr;
    }
    auto token = std::make_unique<ReadToken>();
    token->items = *items;
    const void* key = token.get();
    std::lock_guard lock(mutex_);
    reads_.emplace(key, std::move(token));
    return reinterpret_cast<PIReadDescriptor>(const_cast<void*>(key));
}

namespace {

// The open token behind a plug-in's handle, or null after reporting why not.
template <typename Token>
Token* findOpenToken(std::map<const void*, std::unique_ptr<Token>>& tokens, const void* token, std::string_view proc,
                     const char* kind, CallLog& log) {
    const auto found = tokens.find(token);
    if (found == tokens.end()) {
        log.misuse(std::string(proc) + " with a token the host did not open: " + describe(token));
        return nullptr;
    }
    if (found->second->closed) {
        log.misuse(std::string(proc) + " with a closed " + kind + " token: " + describe(token));
        return nullptr;
    }
    return found->second.get();
}

}  // namespace

DescriptorStore::ReadToken* DescriptorStore::openReadToken(PIReadDescriptor token, std::string_view proc) {
    return findOpenToken(reads_, token, proc, "read", log_);
}

DescriptorStore::WriteToken* DescriptorStore::openWriteToken(PIWriteDescriptor token, std::string_view proc) {
    return findOpenToken(writes_, token, proc, "write", log_);
}

OSErr DescriptorStore::closeRead(PIReadDescriptor token) {
    std::lock_guard lock(mutex_);
    ReadToken* read = openReadToken(token, "closeReadDescriptorProc");
    if (read != nullptr) {
        read->closed = true;
    }
    return noErr;
}

bool DescriptorStore::nextKey(PIReadDescriptor token, DescriptorKeyID* key, DescriptorTypeID* type, int32* flags) {
    std::lock_guard lock(mutex_);
    ReadToken* read = openReadToken(token, "getKeyProc");
    if (read == nullptr) {
        return false;
    }
    if (read->next >= read->items.size()) {
        read->current.reset();
        return false;
    }
    const DescriptorItem& item = read->items[read->next++];
    read->current = item;
    if (key != nullptr) {
        *key = item.key;
    }
    if (type != nullptr) {
        *type = item.type;
    }
    if (flags != nullptr) {
        *flags = 0;
    }
    return true;
}

OSErr DescriptorStore::enumerated(PIReadDescriptor token, DescriptorEnumID* value) {
    std::lock_guard lock(mutex_);
    ReadToken* read = openReadToken(token, "getEnumeratedProc");
    if (read == nullptr) {
        return kDescriptorNoCurrentKey;
    }
    if (!read->current) {
        log_.misuse("getEnumeratedProc with no current key");
        return kDescriptorNoCurrentKey;
    }
    if (!holdsEnumeratedValue(*read->current)) {
        return kDescriptorTypeMismatch;
    }
    if (value == nullptr) {
        log_.misuse("getEnumeratedProc with no place for the value");
        return kDescriptorNoCurrentKey;
    }
    *value = read->current->value;
    return noErr;
}

PIWriteDescriptor DescriptorStore::openWrite() {
    auto token = std::make_unique<WriteToken>();
    const void* key = token.get();
    std::lock_guard lock(mutex_);
    writes_.emplace(key, std::move(token));
    return reinterpret_cast<PIWriteDescriptor>(const_cast<void*>(key));
}

OSErr DescriptorStore::putEnumerated(PIWriteDescriptor token, DescriptorKeyID key, DescriptorTypeID type,
                                     DescriptorEnumID value) {
    std::lock_guard lock(mutex_);
    WriteToken* write = openWriteToken(token, "putEnumeratedProc");
    if (write == nullptr) {
        return kDescriptorNoCurrentKey;
    }
    write->items.push_back(DescriptorItem{key, type, value});
    return noErr;
}

OSErr DescriptorStore::closeWrite(PIWriteDescriptor token, PIDescriptorHandle* newDescriptor) {
    Descriptor items;
    {
        std::lock_guard lock(mutex_);
        WriteToken* write = openWriteToken(token, "closeWriteDescriptorProc");
        if (write == nullptr) {
            return kDescriptorNoCurrentKey;
        }
        write->closed = true;
        items = write->items;
    }
    if (newDescriptor == nullptr) {
        log_.misuse("closeWriteDescriptorProc with no place for the new descriptor");
        return kDescriptorNoCurrentKey;
    }
    *newDescriptor = makeHandle(items);
    return noErr;
}

std::vector<std::string> DescriptorStore::openTokens() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    for (const auto& [key, token] : reads_) {
        if (!token->closed) {
            lines.push_back("a read descriptor token was never closed: " + describe(key));
        }
    }
    for (const auto& [key, token] : writes_) {
        if (!token->closed) {
            lines.push_back("a write descriptor token was never closed: " + describe(key));
        }
    }
    return lines;
}

}  // namespace kovira::host
