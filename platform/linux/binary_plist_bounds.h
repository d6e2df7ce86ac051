// A binary property list checked before libplist sees it. libplist copies an
// object once for every reference to it and descends by recursion, so a small
// file can expand without bound or exhaust the stack: 16 levels of arrays that
// each name the next 16 times are 1219 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kovira {

// Far above any real Info.plist (a few dozen objects, a few levels deep).
struct BinaryPlistBounds {
    std::uint64_t maxObjects = 4096;
    // Containers within containers, the top one included.
    std::uint32_t maxDepth = 16;
    // Objects and payload bytes of the tree once every reference is copied.
    std::uint64_t maxExpandedObjects = 16384;
    std::uint64_t maxExpandedBytes = 4 << 20;
};

// Whether the bytes begin like a binary property list of any version.
bool looksLikeBinaryPlist(std::string_view bytes);

// True for a "bplist00" list whose trailer, offset table and object
// references are sound, without cycles, and whose expanded tree stays within
// the bounds.
bool binaryPlistWithinBounds(std::string_view bytes, const BinaryPlistBounds& bounds = {});

}  // namespace kovira
