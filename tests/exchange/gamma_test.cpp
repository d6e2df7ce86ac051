// The gamma steps of 32-bit documents: their values, and their split over the cores.
#include "exchange/gamma.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace kovira {
namespace {

template <typename T>
std::vector<std::uint8_t> bytesOf(const std::vector<T>& values) {
    std::vector<std::uint8_t> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

float floatAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    float value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// What this shows: the gamma values of a 32-bit document; 0 and 1 stay, a
// negative value encodes to NaN, and whatever the app sends back decodes to a
// finite number: a value whose decode is not finite (a negative base, an
// overflow, NaN, an infinity) arrives as 0.
TEST(Gamma, EncodesAndDecodesWithSinglePrecisionPowers) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(kGammaEncodeExponent), 0x3EE8BA2Eu);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(kGammaDecodeExponent), 0x400CCCCDu);

    struct Case {
        float value;
        float converted;
    };
    const Case encodeCases[] = {{0.5f, 0.7297f}, {0.25f, 0.5325f}, {0.0f, 0.0f}, {1.0f, 1.0f}};
    for (const Case& c : encodeCases) {
        auto bytes = bytesOf(std::vector<float>{c.value});
        gammaEncode(bytes.data(), bytes.size());
        EXPECT_NEAR(floatAt(bytes, 0), c.converted, 5e-4) << "encoding " << c.value;
        EXPECT_EQ(floatAt(bytes, 0), ::powf(c.value, 1.0f / 2.2f)) << "encoding " << c.value;
    }
    auto negative = bytesOf(std::vector<float>{-0.25f});
    gammaEncode(negative.data(), negative.size());
    EXPECT_TRUE(std::isnan(floatAt(negative, 0)));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const Case decodeCases[] = {{0.7297f, 0.5f}, {0.5f, 0.2176f}, {0.0f, 0.0f},      {1.0f, 1.0f},
                                {-0.001f, 0.0f}, {-1.0f, 0.0f},   {1e18f, 0.0f},     {3e38f, 0.0f},
                                {nan, 0.0f},     {infinity, 0.0f}, {-infinity, 0.0f}, {2.0f, 4.5948f}};
    for (const Case& c : decodeCases) {
        const auto from = bytesOf(std::vector<float>{c.value});
        std::vector<std::uint8_t> to(from.size());
        gammaDecode(to.data(), from.data(), from.size());
        EXPECT_TRUE(std::isfinite(floatAt(to, 0))) << "decoding " << c.value;
        EXPECT_NEAR(floatAt(to, 0), c.converted, 5e-4) << "decoding " << c.value;
        auto inPlace = from;
        gammaDecode(inPlace.data(), inPlace.data(), inPlace.size());
        EXPECT_EQ(inPlace, to) << "decoding " << c.value << " in place";
    }
}

// What this shows: a range that is not a whole number of floats converts only the whole ones and
// touches nothing past its end.
TEST(Gamma, LeavesATrailingPieceShorterThanAFloat) {
    for (std::size_t length : {0u, 1u, 3u, 5u, 7u, 9u, 11u}) {
        std::vector<std::uint8_t> bytes = bytesOf(std::vector<float>{0.25f, 0.25f, 0.25f});
        const std::vector<std::uint8_t> original = bytes;
        gammaEncode(bytes.data(), length);
        for (std::size_t offset = 0; offset + 4 <= bytes.size(); offset += 4) {
            const bool converted = offset + 4 <= length;
            EXPECT_EQ(floatAt(bytes, offset), converted ? ::powf(0.25f, kGammaEncodeExponent) : 0.25f)
                << "length " << length << ", float at " << offset;
        }
        EXPECT_EQ(std::memcmp(bytes.data() + length / 4 * 4, original.data() + length / 4 * 4,
                              bytes.size() - length / 4 * 4),
                  0)
            << "length " << length;
    }
}

// Bytes of floats that cover ordinary values and the awkward ones (negative, NaN, infinite, denormal).
std::vector<std::uint8_t> floatBytes(std::size_t floats, std::size_t extraBytes) {
    const float awkward[] = {0.0f, -0.0f, 1.0f, -0.1f, std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min(), 2.5f,
                             1e18f};
    std::vector<std::uint8_t> bytes(floats * sizeof(float) + extraBytes);
    for (std::size_t i = 0; i < floats; ++i) {
        const float value =
            i % 97 == 0 ? awkward[(i / 97) % std::size(awkward)] : static_cast<float>(i % 10007) / 10007.0f;
        std::memcpy(bytes.data() + i * sizeof(float), &value, sizeof value);
    }
    for (std::size_t i = 0; i < extraBytes; ++i) {
        bytes[floats * sizeof(float) + i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    return bytes;
}

// One powf a sample, walked from the first byte; what the steps must give bit
// for bit. The decode's results that are not finite are 0.
std::vector<std::uint8_t> oneByOne(std::vector<std::uint8_t> bytes, float exponent) {
    for (std::size_t offset = 0; bytes.size() - offset >= sizeof(float); offset += sizeof(float)) {
        float value;
        std::memcpy(&value, bytes.data() + offset, sizeof value);
        value = ::powf(value, exponent);
        if (exponent == kGammaDecodeExponent && !std::isfinite(value)) {
            value = 0.0f;
        }
        std::memcpy(bytes.data() + offset, &value, sizeof value);
    }
    return bytes;
}

// A decode into a second range, which it must fill completely.
std::function<void(std::vector<std::uint8_t>&)> decodedElsewhere(
    void (*decode)(std::uint8_t*, const std::uint8_t*, std::size_t) noexcept) {
    return [decode](std::vector<std::uint8_t>& bytes) {
        std::vector<std::uint8_t> to(bytes.size(), 0x5A);
        decode(to.data(), bytes.data(), bytes.size());
        bytes = to;
    };
}

// What this shows: shared out over the cores, both gamma steps give exactly the bits of one powf
// per sample, for ranges below, at and far above the size that brings in threads, with a tail
// shorter than a float left alone (copied as it is by the decode, which writes elsewhere).
TEST(ParallelGamma, StepsAreBitIdenticalToOnePowfPerSample) {
    struct StepCase {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> step;
        float exponent;
    };
    const StepCase steps[] = {
        {"encode", [](std::vector<std::uint8_t>& bytes) { gammaEncode(bytes.data(), bytes.size()); },
         kGammaEncodeExponent},
        {"decode on cores", decodedElsewhere(gammaDecodeOnCores), kGammaDecodeExponent},
        {"decode on one thread", decodedElsewhere(gammaDecode), kGammaDecodeExponent},
    };
    const std::size_t sizes[] = {0, 1, kGammaFloatsPerThread - 1, 2 * kGammaFloatsPerThread,
                                 2 * kGammaFloatsPerThread + 1, 37 * kGammaFloatsPerThread + 5};
    for (const StepCase& step : steps) {
        for (const std::size_t floats : sizes) {
            for (const std::size_t extra : {std::size_t{0}, std::size_t{3}}) {
                std::vector<std::uint8_t> actual = floatBytes(floats, extra);
                const std::vector<std::uint8_t> expected = oneByOne(actual, step.exponent);
                step.step(actual);
                EXPECT_TRUE(actual == expected)
                    << step.name << " of " << floats << " floats and " << extra << " extra bytes";
            }
        }
    }
}

}  // namespace
}  // namespace kovira
