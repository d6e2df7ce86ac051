#include "exchange/same_width_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kovira {
namespace {

// One sample at a time, placed as unpackRow places them: the reference the word moves must match.
template <int Planes, typename Value>
void referenceUnpack(Value (*row)[4], const std::uint8_t* source, int count) {
    for (int pixel = 0; pixel < count; ++pixel) {
        for (int plane = 0; plane < Planes; ++plane) {
            std::memcpy(&row[pixel][4 - Planes + plane], source + (pixel * Planes + plane) * sizeof(Value), sizeof(Value));
        }
    }
}

template <int Planes, typename Value>
void checkCounts() {
    const std::string kind = std::to_string(Planes) + " planes of " + std::to_string(8 * sizeof(Value)) + " bits";
    for (const int count : {0, 1, 2, 3, 4, 5, 17, 1000}) {
        const std::size_t sampleBytes = static_cast<std::size_t>(count) * Planes * sizeof(Value);
        // Sentinel bytes after the samples and after the colours catch any read or write past the row.
        std::vector<std::uint8_t> source(sampleBytes + 16, 0xEE);
        for (std::size_t i = 0; i < sampleBytes; ++i) {
            source[i] = static_cast<std::uint8_t>(i * 37 + 11);
        }
        std::vector<Value> expected((count + 4) * 4);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            expected[i] = static_cast<Value>(0xC0 + i);  // earlier content of the working row
        }
        std::vector<Value> actual = expected;
        referenceUnpack<Planes>(reinterpret_cast<Value(*)[4]>(expected.data()), source.data(), count);
        unpackSameWidth<Planes>(reinterpret_cast<Value(*)[4]>(actual.data()), source.data(), count);
        EXPECT_EQ(actual, expected) << kind << ", unpack of " << count << " pixels";

        std::vector<std::uint8_t> packed(sampleBytes + 16, 0xEE);
        packSameWidth<Planes>(packed.data(), reinterpret_cast<const Value(*)[4]>(actual.data()), count);
        EXPECT_EQ(packed, source) << kind << ", pack of " << count << " pixels";
    }
}

// What this shows: the word moves give exactly the per-sample placement, keep component 0 of
// three-plane colours, give the same samples back, and touch nothing past the row's pixels.
TEST(SameWidthRows, MatchPerSamplePlacementAndStayWithinTheRow) {
    checkCounts<3, std::uint8_t>();
    checkCounts<4, std::uint8_t>();
    checkCounts<3, std::uint16_t>();
    checkCounts<4, std::uint16_t>();
}

}  // namespace
}  // namespace kovira
