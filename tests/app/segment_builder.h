// Lays out exchange segments in memory the way the plug-in does, for the app tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/segment_layout.h"

namespace kovira::test {

struct SegmentContent {
    ImageHeader header;
    std::vector<std::uint8_t> image;
    std::vector<std::uint8_t> profile;  // no profile block when empty
};

// A header as the plug-in fills it for an RGB document of the given depth.
ImageHeader makeImageHeader(std::uint32_t width, std::uint32_t height, std::uint8_t depth,
                            std::uint32_t sourceRowBytes);

// Directory, terminator, then each block 16-byte aligned; zero padding.
std::vector<std::uint8_t> buildSegmentBytes(const SegmentContent& content);

// Offsets of the blocks in a segment built from `content`.
std::uint64_t headerOffset(const SegmentContent& content);
std::uint64_t imageOffset(const SegmentContent& content);

SegmentBlock readEntry(std::span<const std::uint8_t> segment, std::size_t index);
void writeEntry(std::span<std::uint8_t> segment, std::size_t index, const SegmentBlock& entry);

}  // namespace kovira::test
