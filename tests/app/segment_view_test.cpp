// The segment as the app reads it: well-formed layouts accepted, broken ones refused.
#include "app/common/segment_view.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/app/segment_builder.h"

namespace kovira::app {
namespace {

using test::buildSegmentBytes;
using test::makeImageHeader;
using test::readEntry;
using test::SegmentContent;
using test::writeEntry;

constexpr std::uint32_t kHeaderKind = static_cast<std::uint32_t>(BlockKind::Header);
constexpr std::uint32_t kImageKind = static_cast<std::uint32_t>(BlockKind::Image);
constexpr std::uint32_t kProfileKind = static_cast<std::uint32_t>(BlockKind::IccProfile);

SegmentContent content(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint32_t rowBytes,
                       std::size_t profileSize = 0) {
    SegmentContent result{makeImageHeader(width, height, depth, rowBytes),
                          std::vector<std::uint8_t>(std::size_t{rowBytes} * height, 0x5a),
                          std::vector<std::uint8_t>(profileSize, 0xc3)};
    return result;
}

// The 10 × 5 8-bit image with rows of 30 bytes the layout is usually explained with.
SegmentContent smallImage(std::size_t profileSize = 0) {
    return content(10, 5, 8, 30, profileSize);
}

void setHeaderField(std::vector<std::uint8_t>& segment, std::size_t fieldOffset, const void* value,
                    std::size_t width) {
    std::memcpy(segment.data() + readEntry(segment, 0).location + fieldOffset, value, width);
}

struct GoodSegment {
    const char* name;
    SegmentContent content;
    std::uint32_t rowBytes;
    std::uint32_t bytesPerSample;
};

// What this shows: segments laid out as the plug-in lays them out are accepted, blocks where the directory says.
TEST(SegmentViewTest, AcceptsSegmentsLaidOutByThePlugin) {
    const std::vector<GoodSegment> cases = {
        {"8-bit, no profile", smallImage(), 30, 1},
        {"8-bit, 100-byte profile", smallImage(100), 30, 1},
        {"16-bit with row padding", content(7, 3, 16, 48), 48, 2},
        {"32-bit", content(4, 4, 32, 48), 48, 4},
        {"32-bit with odd padding", content(3, 2, 32, 37), 37, 4},
        {"empty image", content(0, 0, 8, 0), 0, 1},
        {"zero width, padded rows", content(0, 3, 16, 4), 4, 2},
    };
    for (const GoodSegment& good : cases) {
        SCOPED_TRACE(good.name);
        std::vector<std::uint8_t> segment = buildSegmentBytes(good.content);
        const SegmentView view = parseSegment(segment);
        EXPECT_EQ(std::memcmp(&view.header, &good.content.header, sizeof(ImageHeader)), 0);
        EXPECT_EQ(view.imageRowBytes, good.rowBytes);
        EXPECT_EQ(view.bytesPerSample, good.bytesPerSample);
        EXPECT_EQ(view.image.data(), segment.data() + test::imageOffset(good.content));
        EXPECT_EQ(view.image.size(), good.content.image.size());
        EXPECT_EQ(view.profile.size(), good.content.profile.size());
        if (!good.content.profile.empty()) {
            EXPECT_EQ(view.profile.data(), segment.data() + readEntry(segment, 2).location);
            EXPECT_EQ(view.profile[0], 0xc3);
        }
    }
}

// What this shows: the example layouts land at the documented offsets, so the builder matches the plug-in.
TEST(SegmentViewTest, BuilderMatchesTheDocumentedExample) {
    const std::vector<std::uint8_t> plain = buildSegmentBytes(smallImage());
    EXPECT_EQ(plain.size(), 240u);
    EXPECT_EQ(readEntry(plain, 0).location, 48u);
    EXPECT_EQ(readEntry(plain, 1).location, 80u);
    const std::vector<std::uint8_t> withProfile = buildSegmentBytes(smallImage(100));
    EXPECT_EQ(withProfile.size(), 368u);
    EXPECT_EQ(readEntry(withProfile, 2).location, 256u);
}

struct BadSegment {
    const char* name;
    const char* expected;  // a fragment of the message
    SegmentContent content;
    std::function<void(std::vector<std::uint8_t>&)> breakIt;
};

void setImageEntry(std::vector<std::uint8_t>& segment, std::uint32_t size, std::uint64_t location) {
    writeEntry(segment, 1, {kImageKind, size, location});
}

// Keeps only the first two entries, pointing at empty blocks, and `size` bytes.
void cutDirectory(std::vector<std::uint8_t>& segment, std::size_t size) {
    segment.resize(size);
    writeEntry(segment, 0, {kHeaderKind, 0, 32});
    writeEntry(segment, 1, {kImageKind, 0, 32});
}

template <typename Field>
std::function<void(std::vector<std::uint8_t>&)> headerField(std::size_t offset, Field value) {
    return [offset, value](std::vector<std::uint8_t>& segment) {
        setHeaderField(segment, offset, &value, sizeof(value));
    };
}

// What this shows: every broken directory or header is refused with a one-line message, never read past.
TEST(SegmentViewTest, RefusesBrokenDirectoriesAndHeaders) {
    using Segment = std::vector<std::uint8_t>;
    const std::vector<BadSegment> cases = {
        {"empty segment", "no terminator", smallImage(), [](Segment& s) { s.clear(); }},
        {"shorter than one entry", "no terminator", smallImage(), [](Segment& s) { s.resize(15); }},
        {"no terminator", "no terminator", smallImage(), [](Segment& s) { cutDirectory(s, 32); }},
        {"terminator cut short", "no terminator", smallImage(), [](Segment& s) { cutDirectory(s, 47); }},
        {"kind 0 with a size", "unknown kind 0", smallImage(), [](Segment& s) { writeEntry(s, 0, {0, 20, 48}); }},
        {"kind 4", "unknown kind 4", smallImage(), [](Segment& s) { writeEntry(s, 0, {4, 20, 48}); }},
        {"kind 0xffffffff", "unknown kind 4294967295", smallImage(), [](Segment& s) { writeEntry(s, 0, {0xffffffffu, 20, 48}); }},
        {"header twice", "header block twice", smallImage(100), [](Segment& s) { writeEntry(s, 2, {kHeaderKind, 20, 256}); }},
        {"image twice", "image block twice", smallImage(100), [](Segment& s) { writeEntry(s, 2, {kImageKind, 100, 256}); }},
        {"profile twice", "profile block twice", content(10, 5, 8, 30, 16),
         [](Segment& s) { writeEntry(s, 1, {kProfileKind, 150, 96}); }},
        {"no header", "no header block", smallImage(), [](Segment& s) { writeEntry(s, 0, {kProfileKind, 20, 48}); }},
        {"no image", "no image block", smallImage(), [](Segment& s) { writeEntry(s, 1, {kProfileKind, 150, 80}); }},
        {"only a terminator", "no header block", smallImage(), [](Segment& s) { std::memset(s.data(), 0, 48); }},
        {"unaligned image", "not 16-byte aligned", smallImage(), [](Segment& s) { setImageEntry(s, 150, 81); }},
        {"unaligned header", "not 16-byte aligned", smallImage(), [](Segment& s) { writeEntry(s, 0, {kHeaderKind, 20, 56}); }},
        {"image one byte past the end", "outside the segment", smallImage(), [](Segment& s) { setImageEntry(s, 161, 80); }},
        {"image offset past the end", "outside the segment", smallImage(), [](Segment& s) { setImageEntry(s, 0, 256); }},
        {"offset that wraps", "outside the segment", smallImage(), [](Segment& s) { setImageEntry(s, 150, 0xfffffffffffffff0ull); }},
        {"largest size", "outside the segment", smallImage(), [](Segment& s) { setImageEntry(s, 0xffffffffu, 80); }},
        {"image inside the directory", "overlaps the segment directory", smallImage(), [](Segment& s) { setImageEntry(s, 16, 32); }},
        {"header at offset 0", "overlaps the segment directory", smallImage(), [](Segment& s) { writeEntry(s, 0, {kHeaderKind, 20, 0}); }},
        {"image over the header", "header and image blocks overlap", smallImage(), [](Segment& s) { setImageEntry(s, 150, 48); }},
        {"header 19 bytes", "Header block is 19 bytes", smallImage(), [](Segment& s) { writeEntry(s, 0, {kHeaderKind, 19, 48}); }},
        {"header 21 bytes", "Header block is 21 bytes", smallImage(), [](Segment& s) { writeEntry(s, 0, {kHeaderKind, 21, 48}); }},
        {"depth 0", "Unsupported image depth 0", smallImage(), headerField<std::uint8_t>(17, 0)},
        {"depth 7", "Unsupported image depth 7", smallImage(), headerField<std::uint8_t>(17, 7)},
        {"depth 24", "Unsupported image depth 24", smallImage(), headerField<std::uint8_t>(17, 24)},
        {"8-bit with maximum 256", "256 does not match depth 8", smallImage(), headerField<std::uint32_t>(12, 256)},
        {"16-bit with maximum 65535", "65535 does not match depth 16", content(2, 2, 16, 12), headerField<std::uint32_t>(12, 65535)},
        {"32-bit with maximum 255", "255 does not match depth 32", content(2, 2, 32, 24), headerField<std::uint32_t>(12, 255)},
        {"8-bit marked 32-bit", "255 does not match depth 32", smallImage(), headerField<std::uint8_t>(17, 32)},
        {"flags 0", "flags 0 do not match", smallImage(), headerField<std::uint8_t>(19, 0)},
        {"8-bit marked float", "flags 3 do not match", smallImage(), headerField<std::uint8_t>(19, 3)},
        {"32-bit not marked float", "flags 1 do not match", content(2, 2, 32, 24), headerField<std::uint8_t>(19, 1)},
        {"32-bit without bit 0", "flags 2 do not match", content(2, 2, 32, 24), headerField<std::uint8_t>(19, 2)},
        {"uneven rows", "does not hold 5 equal rows", smallImage(), [](Segment& s) { setImageEntry(s, 149, 80); }},
        {"rows too short for the width", "cannot hold 11 pixels", smallImage(), headerField<std::uint32_t>(0, 11)},
        {"16-bit rows too short", "cannot hold 5 pixels", content(5, 2, 16, 29), [](Segment&) {}},
        {"largest width", "cannot hold 4294967295 pixels", smallImage(), headerField<std::uint32_t>(0, 0xffffffffu)},
        {"height 0 with image bytes", "height 0", smallImage(), headerField<std::uint32_t>(4, 0)},
        {"height larger than the block", "does not hold 151 equal rows", smallImage(), headerField<std::uint32_t>(4, 151)},
    };
    for (const BadSegment& bad : cases) {
        SCOPED_TRACE(bad.name);
        Segment segment = buildSegmentBytes(bad.content);
        bad.breakIt(segment);
        try {
            parseSegment(segment);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(bad.expected), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
}

// What this shows: the mapping refuses a descriptor whose object is smaller than the size it was told.
TEST(SegmentViewTest, MappingChecksTheObjectSize) {
    // An unlinked file, whose size is exactly what it was given on every system
    // (macOS rounds a shared-memory object up to whole pages).
    std::string pattern = (std::filesystem::temp_directory_path() / "segment-view-test-XXXXXX").string();
    const int descriptor = ::mkstemp(pattern.data());
    ::unlink(pattern.c_str());
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(::ftruncate(descriptor, 4096), 0);
    {
        SegmentMapping mapping(descriptor, 4096);
        mapping.bytes()[4095] = 7;
        EXPECT_EQ(mapping.bytes().size(), 4096u);
    }
    EXPECT_THROW(SegmentMapping(descriptor, 4097), std::runtime_error);
    EXPECT_THROW(SegmentMapping(descriptor, 0), std::runtime_error);
    ::close(descriptor);
    EXPECT_THROW(SegmentMapping(descriptor, 4096), std::runtime_error);
}

}  // namespace
}  // namespace kovira::app
