// Checks the segment's directory and header before any pixel is touched. The
// input is whatever the other side wrote, so every read is bounds-checked and
// every sum is done where it cannot wrap.
#include "app/common/segment_view.h"

#include <array>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

namespace kovira::app {
namespace {

constexpr std::size_t kEntrySize = sizeof(SegmentBlock);
constexpr std::uint32_t kBlockKindCount = 3;
constexpr std::uint32_t kHeaderSize = sizeof(ImageHeader);

struct BlockExtent {
    std::uint64_t offset;
    std::uint32_t size;
};

[[noreturn]] void reject(const std::string& message) {
    throw std::invalid_argument(message);
}

std::string blockName(std::uint32_t kind) {
    switch (kind) {
        case static_cast<std::uint32_t>(BlockKind::Header): return "header";
        case static_cast<std::uint32_t>(BlockKind::Image): return "image";
        default: return "profile";
    }
}

bool isTerminator(const SegmentBlock& entry) {
    return entry.kind == 0 && entry.size == 0 && entry.location == 0;
}

bool overlaps(const BlockExtent& a, const BlockExtent& b) {
    // Both lie inside the segment, so these sums cannot wrap.
    return a.size != 0 && b.size != 0 && a.offset < b.offset + b.size && b.offset < a.offset + a.size;
}

// Reads the directory up to its terminator; returns the blocks by kind.
std::array<std::optional<BlockExtent>, kBlockKindCount> readDirectory(std::span<const std::uint8_t> segment) {
    std::array<std::optional<BlockExtent>, kBlockKindCount> blocks;
    std::size_t entryCount = 0;
    for (;; ++entryCount) {
        const std::size_t position = entryCount * kEntrySize;
        if (segment.size() - position < kEntrySize) {
            reject("Segment directory has no terminator");
        }
        SegmentBlock entry{};
        std::memcpy(&entry, segment.data() + position, kEntrySize);
        if (isTerminator(entry)) {
            break;
        }
        if (entry.kind < 1 || entry.kind > kBlockKindCount) {
            reject("Segment directory entry " + std::to_string(entryCount) + " has unknown kind " +
                   std::to_string(entry.kind));
        }
        std::optional<BlockExtent>& slot = blocks[entry.kind - 1];
        if (slot) {
            reject("Segment directory lists the " + blockName(entry.kind) + " block twice");
        }
        if (entry.location % kSegmentAlignment != 0) {
            reject("The " + blockName(entry.kind) + " block's offset " + std::to_string(entry.location) +
                   " is not 16-byte aligned");
        }
        if (entry.location > segment.size() || entry.size > segment.size() - entry.location) {
            reject("The " + blockName(entry.kind) + " block (offset " + std::to_string(entry.location) +
                   ", " + std::to_string(entry.size) + " bytes) lies outside the segment of " +
                   std::to_string(segment.size()) + " bytes");
        }
        slot = BlockExtent{entry.location, entry.size};
    }

    const std::uint64_t directoryEnd = (entryCount + 1) * kEntrySize;
    for (std::uint32_t kind = 1; kind <= kBlockKindCount; ++kind) {
        const std::optional<BlockExtent>& block = blocks[kind - 1];
        if (block && block->offset < directoryEnd) {
            reject("The " + blockName(kind) + " block overlaps the segment directory");
        }
        for (std::uint32_t other = kind + 1; other <= kBlockKindCount; ++other) {
            if (block && blocks[other - 1] && overlaps(*block, *blocks[other - 1])) {
                reject("The " + blockName(kind) + " and " + blockName(other) + " blocks overlap");
            }
        }
    }
    return blocks;
}

std::uint32_t checkHeader(const ImageHeader& header) {
    std::uint32_t bytesPerSample = 0;
    std::uint32_t maxSampleValue = 0;
    switch (header.depth) {
        case 8: bytesPerSample = 1; maxSampleValue = 255; break;
        case 16: bytesPerSample = 2; maxSampleValue = 32768; break;
        case 32: bytesPerSample = 4; maxSampleValue = 1; break;
        default: reject("Unsupported image depth " + std::to_string(header.depth));
    }
    if (header.maxSampleValue != maxSampleValue) {
        reject("Maximum sample value " + std::to_string(header.maxSampleValue) + " does not match depth " +
               std::to_string(header.depth));
    }
    const bool isFloat = (header.flags & kImageHeaderFlagFloat) != 0;
    if ((header.flags & kImageHeaderFlagAlways) == 0 || isFloat != (header.depth == 32)) {
        reject("Image header flags " + std::to_string(header.flags) + " do not match depth " +
               std::to_string(header.depth));
    }
    return bytesPerSample;
}

}  // namespace

SegmentView parseSegment(std::span<std::uint8_t> segment) {
    const auto blocks = readDirectory(segment);
    const auto& headerBlock = blocks[static_cast<std::size_t>(BlockKind::Header) - 1];
    const auto& imageBlock = blocks[static_cast<std::size_t>(BlockKind::Image) - 1];
    const auto& profileBlock = blocks[static_cast<std::size_t>(BlockKind::IccProfile) - 1];
    if (!headerBlock) {
        reject("Segment has no header block");
    }
    if (!imageBlock) {
        reject("Segment has no image block");
    }
    if (headerBlock->size != kHeaderSize) {
        reject("Header block is " + std::to_string(headerBlock->size) + " bytes, not " +
               std::to_string(kHeaderSize));
    }

    SegmentView view{};
    std::memcpy(&view.header, segment.data() + headerBlock->offset, kHeaderSize);
    view.bytesPerSample = checkHeader(view.header);

    const ImageHeader& header = view.header;
    if (header.height == 0) {
        if (imageBlock->size != 0) {
            reject("Image of height 0 has a block of " + std::to_string(imageBlock->size) + " bytes");
        }
        view.imageRowBytes = 0;
    } else {
        if (imageBlock->size % header.height != 0) {
            reject("Image block of " + std::to_string(imageBlock->size) + " bytes does not hold " +
                   std::to_string(header.height) + " equal rows");
        }
        view.imageRowBytes = imageBlock->size / header.height;
        const std::uint64_t pixelBytes = std::uint64_t{header.width} * 3 * view.bytesPerSample;
        if (view.imageRowBytes < pixelBytes) {
            reject("Image rows of " + std::to_string(view.imageRowBytes) + " bytes cannot hold " +
                   std::to_string(header.width) + " pixels at depth " + std::to_string(header.depth));
        }
    }

    view.image = segment.subspan(static_cast<std::size_t>(imageBlock->offset), imageBlock->size);
    if (profileBlock) {
        view.profile = segment.subspan(static_cast<std::size_t>(profileBlock->offset), profileBlock->size);
    }
    return view;
}

}  // namespace kovira::app
