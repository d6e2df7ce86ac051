#include "exchange/same_width_rows.h"

#include <gtest/gtest.h>

#include <cstddef>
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
        if (Planes == 3) {
            row[pixel][0] = 0;
        }
        for (int plane = 0; plane < Planes; ++plane) {
            std::memcpy(&row[pixel][4 - Planes + plane], source + (pixel * Planes + plane) * sizeof(Value), sizeof(Value));
        }
    }
}

template <int Planes, typename Value, bool Vectors>
void checkCounts() {
    const std::string kind = std::to_string(Planes) + " planes of " + std::to_string(8 * sizeof(Value)) + " bits" +
                             (Vectors ? "" : ", plain words");
    constexpr std::size_t kGuardColours = 4;
    constexpr std::size_t kGuardBytes = 32;
    std::vector<int> counts;
    for (int count = 0; count <= 34; ++count) {  // every tail length of the 8- and 4-pixel groups, several times
        counts.push_back(count);
    }
    for (const int count : {63, 64, 65, 79, 80, 127, 128, 129, 143, 144}) {  // around the 64- and 16-pixel steps
        counts.push_back(count);
    }
    counts.push_back(1000);
    counts.push_back(1001);
    for (const int count : counts) {
        const std::size_t sampleBytes = static_cast<std::size_t>(count) * Planes * sizeof(Value);
        // Exactly the row's samples, so that the sanitizer sees any read past them.
        std::vector<std::uint8_t> source(sampleBytes);
        for (std::size_t i = 0; i < sampleBytes; ++i) {
            source[i] = static_cast<std::uint8_t>(i * 37 + 11);
        }
        // Earlier content: the row's component 0 becomes 0, the guard colours after it must stay.
        std::vector<Value> expected((count + kGuardColours) * 4);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            expected[i] = static_cast<Value>(0xC0 + i);
        }
        std::vector<Value> actual = expected;
        referenceUnpack<Planes>(reinterpret_cast<Value(*)[4]>(expected.data()), source.data(), count);
        unpackSameWidth<Planes, Value, Vectors>(reinterpret_cast<Value(*)[4]>(actual.data()), source.data(), count);
        EXPECT_EQ(actual, expected) << kind << ", unpack of " << count << " pixels";

        // Guard bytes after the row's samples must keep their value.
        std::vector<std::uint8_t> packed(sampleBytes + kGuardBytes, 0xEE);
        packSameWidth<Planes, Value, Vectors>(packed.data(), reinterpret_cast<const Value(*)[4]>(actual.data()), count);
        std::vector<std::uint8_t> expectedPacked = source;
        expectedPacked.resize(sampleBytes + kGuardBytes, 0xEE);
        EXPECT_EQ(packed, expectedPacked) << kind << ", pack of " << count << " pixels";

        // Colours and samples of exactly the row's size, so that the sanitizer sees any access past them.
        std::vector<Value> exactColours(actual.begin(), actual.begin() + static_cast<std::ptrdiff_t>(count) * 4);
        unpackSameWidth<Planes, Value, Vectors>(reinterpret_cast<Value(*)[4]>(exactColours.data()), source.data(), count);
        std::vector<std::uint8_t> exactSamples(sampleBytes);
        packSameWidth<Planes, Value, Vectors>(exactSamples.data(), reinterpret_cast<const Value(*)[4]>(exactColours.data()), count);
        EXPECT_EQ(exactSamples, source) << kind << ", exact-size round trip of " << count << " pixels";
    }
}

// What this shows: the word and vector moves give exactly the per-sample placement, zero component 0
// of three-plane colours, give the same samples back, and touch nothing past the row's pixels.
TEST(SameWidthRows, MatchPerSamplePlacementAndStayWithinTheRow) {
    checkCounts<3, std::uint8_t, sameWidth::kVectorsWork>();
    checkCounts<3, std::uint8_t, false>();
    checkCounts<4, std::uint8_t, sameWidth::kVectorsWork>();
    checkCounts<3, std::uint16_t, sameWidth::kVectorsWork>();
    checkCounts<3, std::uint16_t, false>();
    checkCounts<4, std::uint16_t, sameWidth::kVectorsWork>();
}

}  // namespace
}  // namespace kovira
