// Byte layout of the exchange segment, as the app reads it: a directory of
// 16-byte entries ended by a zero entry, then 16-byte-aligned blocks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kovira {

enum class BlockKind : std::uint32_t {
    Header = 1,
    Image = 2,
    IccProfile = 3,
};

// Before the segment is built `location` is the content's address in the
// plug-in (null: nothing to copy); afterwards its address in the mapping.
// In the segment's directory it holds the block's offset.
struct SegmentBlock {
    std::uint32_t kind;
    std::uint32_t size;
    std::uint64_t location;
};

static_assert(sizeof(SegmentBlock) == 16);
static_assert(offsetof(SegmentBlock, kind) == 0);
static_assert(offsetof(SegmentBlock, size) == 4);
static_assert(offsetof(SegmentBlock, location) == 8);

inline constexpr std::uint8_t kImageHeaderFlagAlways = 1;
inline constexpr std::uint8_t kImageHeaderFlagFloat = 2;

#pragma pack(push, 1)
struct ImageHeader {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t sourceRowBytes;  // the host's row length, not the image block's
    std::uint32_t maxSampleValue;  // 255, 32768 or 1
    std::uint8_t planes;           // the document's plane count
    std::uint8_t depth;            // 8, 16 or 32
    std::uint8_t reserved;         // always 1
    std::uint8_t flags;            // kImageHeaderFlag*
};
#pragma pack(pop)

static_assert(sizeof(ImageHeader) == 20);
static_assert(offsetof(ImageHeader, width) == 0);
static_assert(offsetof(ImageHeader, height) == 4);
static_assert(offsetof(ImageHeader, sourceRowBytes) == 8);
static_assert(offsetof(ImageHeader, maxSampleValue) == 12);
static_assert(offsetof(ImageHeader, planes) == 16);
static_assert(offsetof(ImageHeader, depth) == 17);
static_assert(offsetof(ImageHeader, reserved) == 18);
static_assert(offsetof(ImageHeader, flags) == 19);

inline constexpr std::uint32_t kSegmentAlignment = 16;
// Sizes are 32-bit and rounded up to the alignment in 32 bits; a larger block
// would wrap and describe a layout that does not match the segment.
inline constexpr std::uint32_t kLargestBlockSize = 0xFFFFFFFFu - (kSegmentAlignment - 1);

}  // namespace kovira
