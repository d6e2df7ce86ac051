// The segment as buildSharedBuffer lays it out, in real shared memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/common/own_descriptors.h"
#include "plugin/retouch_session.h"
#include "tests/session/segment_probe.h"
#include "tests/support/process_probe.h"

namespace kovira {
namespace {

using test::describe;

struct LayoutCase {
    const char* name;
    std::vector<std::uint32_t> sizes;           // header, image, profile...
    std::vector<std::uint64_t> expectedOffsets;
    long long expectedSegmentSize;
};

class BuildSharedBufferTest : public ::testing::Test {
protected:
    // Distinct content per block, so that a block copied to the wrong place shows.
    std::vector<std::uint8_t>& contentOf(std::size_t block, std::uint32_t size) {
        contents_.resize(std::max(contents_.size(), block + 1));
        contents_[block].resize(size);
        std::iota(contents_[block].begin(), contents_[block].end(), static_cast<std::uint8_t>(block * 64 + 1));
        return contents_[block];
    }

    void TearDown() override { EXPECT_EQ(snapshot_.leftovers(), ""); }

    test::ResourceSnapshot snapshot_;
    std::vector<std::vector<std::uint8_t>> contents_;
};

// What this shows: the documented example layouts, with and without a colour
// profile: unrounded sizes in the directory, 16-byte offsets, a zero terminator,
// every block's content at its offset and a segment exactly as large as the layout.
TEST_F(BuildSharedBufferTest, LaysOutTheExampleSegments) {
    const LayoutCase cases[] = {
        {"10x5 RGB 8-bit, no profile", {20, 150}, {48, 80}, 240},
        {"10x5 RGB 8-bit, 100-byte profile", {20, 150, 100}, {64, 96, 256}, 368},
        {"sizes already on 16-byte boundaries", {20, 160, 16}, {64, 96, 256}, 272},
        {"an empty image", {20, 0}, {48, 80}, 80},
    };
    for (const LayoutCase& layout : cases) {
        SCOPED_TRACE(layout.name);
        std::vector<SegmentBlock> blocks;
        for (std::size_t index = 0; index < layout.sizes.size(); ++index) {
            const std::uint32_t size = layout.sizes[index];
            blocks.push_back({static_cast<std::uint32_t>(index + 1), size,
                              reinterpret_cast<std::uintptr_t>(contentOf(index, size).data())});
        }
        const std::vector<int> descriptorsBefore = app::ownDescriptors();

        const std::unique_ptr<SharedImageBuffer> buffer = buildSharedBuffer(blocks);

        EXPECT_EQ(test::sharedObjectSize(descriptorsBefore), layout.expectedSegmentSize);
        const auto* base = static_cast<const std::uint8_t*>(buffer->data());
        const std::vector<SegmentBlock> directory = test::readDirectory(base);
        ASSERT_EQ(directory.size(), layout.sizes.size());
        for (std::size_t index = 0; index < directory.size(); ++index) {
            SCOPED_TRACE("block " + std::to_string(index));
            const SegmentBlock expectedEntry{static_cast<std::uint32_t>(index + 1), layout.sizes[index],
                                             layout.expectedOffsets[index]};
            EXPECT_EQ(describe(directory[index]), describe(expectedEntry));
            EXPECT_EQ(blocks[index].location, reinterpret_cast<std::uintptr_t>(base + layout.expectedOffsets[index]))
                << "the block's location is its address in the mapping";
            EXPECT_EQ(0, std::memcmp(base + layout.expectedOffsets[index], contents_[index].data(), layout.sizes[index]));
        }
        const std::uint8_t zeros[16] = {};
        EXPECT_EQ(0, std::memcmp(base + 16 * directory.size(), zeros, sizeof zeros)) << "terminator";
    }
}

// What this shows: a block without content (null location) is laid out like
// any other and left zero-filled.
TEST_F(BuildSharedBufferTest, LeavesABlockWithoutContentZeroed) {
    std::vector<SegmentBlock> blocks{{1, 20, reinterpret_cast<std::uintptr_t>(contentOf(0, 20).data())}, {2, 40, 0}};

    const std::unique_ptr<SharedImageBuffer> buffer = buildSharedBuffer(blocks);

    const auto* base = static_cast<const std::uint8_t*>(buffer->data());
    EXPECT_EQ(describe(test::readDirectory(base).at(1)), describe(SegmentBlock{2, 40, 80}));
    const std::vector<std::uint8_t> zeros(40, 0);
    EXPECT_EQ(0, std::memcmp(base + 80, zeros.data(), zeros.size()));
}

// What this shows: a block whose size would wrap when rounded to 16 bytes in
// 32 bits is refused before any segment is made.
TEST_F(BuildSharedBufferTest, RefusesBlocksTheLayoutCannotDescribe) {
    const std::uint32_t tooLarge[] = {0xFFFFFFF1u, 0xFFFFFFFFu};
    for (const std::uint32_t size : tooLarge) {
        SCOPED_TRACE("size " + std::to_string(size));
        // Names of tests running beside this one come and go; only one that stays counts.
        const test::ResourceSnapshot before;
        std::vector<SegmentBlock> blocks{{1, 20, 0}, {2, size, 0}};
        try {
            buildSharedBuffer(blocks);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Image is too large");
        }
        EXPECT_EQ(blocks[1].location, 0u) << "the blocks are left as they were";
        EXPECT_EQ(before.leftovers(), "");
    }
}

}  // namespace
}  // namespace kovira
