// Reads back what the plug-in wrote into an exchange segment, to compare it with the layout.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "protocol/segment_layout.h"

namespace kovira::test {

// The directory entries up to (not including) the first all-zero entry.
inline std::vector<SegmentBlock> readDirectory(const void* segment, std::size_t maxEntries = 8) {
    std::vector<SegmentBlock> entries;
    const auto* bytes = static_cast<const std::uint8_t*>(segment);
    for (std::size_t index = 0; index < maxEntries; ++index) {
        SegmentBlock entry;
        std::memcpy(&entry, bytes + index * sizeof entry, sizeof entry);
        if (entry.kind == 0 && entry.size == 0 && entry.location == 0) {
            break;
        }
        entries.push_back(entry);
    }
    return entries;
}

inline std::string describe(const SegmentBlock& block) {
    return "{kind " + std::to_string(block.kind) + ", size " + std::to_string(block.size) + ", location " +
           std::to_string(block.location) + "}";
}

// The bytes of the shared-memory object behind the one descriptor this
// process opened since `before`; -1 when there is not exactly one.
long long sharedObjectSize(const std::vector<int>& before);

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path);

}  // namespace kovira::test
