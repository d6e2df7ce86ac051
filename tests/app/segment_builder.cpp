// Lays out exchange segments in memory the way the plug-in does.
#include "tests/app/segment_builder.h"

#include <cstring>

namespace kovira::test {
namespace {

std::uint64_t roundedUp(std::uint64_t size) {
    return (size + kSegmentAlignment - 1) / kSegmentAlignment * kSegmentAlignment;
}

std::vector<SegmentBlock> layOut(const SegmentContent& content) {
    std::vector<SegmentBlock> blocks = {
        {static_cast<std::uint32_t>(BlockKind::Header), sizeof(ImageHeader), 0},
        {static_cast<std::uint32_t>(BlockKind::Image), static_cast<std::uint32_t>(content.image.size()), 0},
    };
    if (!content.profile.empty()) {
        blocks.push_back({static_cast<std::uint32_t>(BlockKind::IccProfile),
                          static_cast<std::uint32_t>(content.profile.size()), 0});
    }
    std::uint64_t offset = roundedUp(sizeof(SegmentBlock) * (blocks.size() + 1));
    for (SegmentBlock& block : blocks) {
        block.location = offset;
        offset += roundedUp(block.size);
    }
    return blocks;
}

}  // namespace

ImageHeader makeImageHeader(std::uint32_t width, std::uint32_t height, std::uint8_t depth,
                            std::uint32_t sourceRowBytes) {
    ImageHeader header{};
    header.width = width;
    header.height = height;
    header.sourceRowBytes = sourceRowBytes;
    header.maxSampleValue = depth == 8 ? 255 : depth == 16 ? 32768 : 1;
    header.planes = 3;
    header.depth = depth;
    header.reserved = 1;
    header.flags = kImageHeaderFlagAlways | (depth == 32 ? kImageHeaderFlagFloat : 0);
    return header;
}

std::vector<std::uint8_t> buildSegmentBytes(const SegmentContent& content) {
    const std::vector<SegmentBlock> blocks = layOut(content);
    const SegmentBlock& last = blocks.back();
    std::vector<std::uint8_t> segment(last.location + roundedUp(last.size), 0);
    for (std::size_t index = 0; index < blocks.size(); ++index) {
        writeEntry(segment, index, blocks[index]);
    }
    std::memcpy(segment.data() + blocks[0].location, &content.header, sizeof(ImageHeader));
    if (!content.image.empty()) {
        std::memcpy(segment.data() + blocks[1].location, content.image.data(), content.image.size());
    }
    if (!content.profile.empty()) {
        std::memcpy(segment.data() + blocks[2].location, content.profile.data(), content.profile.size());
    }
    return segment;
}

std::uint64_t headerOffset(const SegmentContent& content) {
    return layOut(content)[0].location;
}

std::uint64_t imageOffset(const SegmentContent& content) {
    return layOut(content)[1].location;
}

SegmentBlock readEntry(std::span<const std::uint8_t> segment, std::size_t index) {
    SegmentBlock entry{};
    std::memcpy(&entry, segment.data() + index * sizeof(SegmentBlock), sizeof(SegmentBlock));
    return entry;
}

void writeEntry(std::span<std::uint8_t> segment, std::size_t index, const SegmentBlock& entry) {
    std::memcpy(segment.data() + index * sizeof(SegmentBlock), &entry, sizeof(SegmentBlock));
}

}  // namespace kovira::test
