// The exchange segment as the app sees it: mapped from the inherited
// descriptor, its directory and header checked before any pixel is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/segment_layout.h"

namespace kovira::app {

// Owns the mapping of the inherited descriptor; the descriptor stays open.
class SegmentMapping {
public:
    // Throws std::runtime_error when the descriptor cannot be mapped for `size` bytes.
    SegmentMapping(int descriptor, std::uint64_t size);
    SegmentMapping(const SegmentMapping&) = delete;
    SegmentMapping& operator=(const SegmentMapping&) = delete;
    ~SegmentMapping();

    std::span<std::uint8_t> bytes() const noexcept { return {static_cast<std::uint8_t*>(address_), size_}; }

private:
    void* address_;
    std::size_t size_;
};

struct SegmentView {
    ImageHeader header;
    std::span<std::uint8_t> image;    // the image block, rows of header-derived length
    std::span<std::uint8_t> profile;  // empty when the document has no profile
    std::uint32_t imageRowBytes;      // the image block's own row length
    std::uint32_t bytesPerSample;     // 1, 2 or 4
};

// Checks the directory (kinds, sizes, offsets inside the segment, 16-byte
// alignment, terminator) and the header (depth, flags, maxSampleValue, image
// size matching width × height × 3 samples with the block's row length).
// Throws std::invalid_argument with a one-line message.
SegmentView parseSegment(std::span<std::uint8_t> segment);

}  // namespace kovira::app
