#include "exchange/gamma.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace kovira {
namespace {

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
