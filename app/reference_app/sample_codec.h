// Reading and writing one sample of the image block at each depth. Samples are
// handled as floats where the document's full range is 0..1; rows need not be
// aligned, so every access goes through memcpy.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace kovira::app {

// Values beyond this (or not finite) are left as they are and enter the guide clamped,
// so that squares and window sums stay finite.
inline constexpr float kFilterableLimit = 1.0e4f;

inline float guideValue(float sample) {
    return std::isfinite(sample) ? std::clamp(sample, -kFilterableLimit, kFilterableLimit) : 0.0f;
}

inline bool isFilterable(float sample) {
    return std::isfinite(sample) && std::fabs(sample) <= kFilterableLimit;
}

// The result never leaves the document's range, nor the range the sample already had.
inline float clampedResult(float result, float original) {
    return std::clamp(result, std::min(0.0f, original), std::max(1.0f, original));
}

template <typename Sample, std::uint32_t kMaxValue>
struct IntegerSampleCodec {
    static constexpr std::size_t kBytes = sizeof(Sample);

    static float load(const std::uint8_t* bytes) {
        Sample value;
        std::memcpy(&value, bytes, sizeof value);
        return static_cast<float>(value) * (1.0f / static_cast<float>(kMaxValue));
    }

    static void store(std::uint8_t* bytes, float result, float original) {
        const float scaled = clampedResult(result, original) * static_cast<float>(kMaxValue);
        const Sample value = static_cast<Sample>(std::min(
            std::lround(scaled), static_cast<long>(std::numeric_limits<Sample>::max())));
        std::memcpy(bytes, &value, sizeof value);
    }
};

using Sample8Codec = IntegerSampleCodec<std::uint8_t, 255>;
using Sample16Codec = IntegerSampleCodec<std::uint16_t, 32768>;

struct FloatSampleCodec {
    static constexpr std::size_t kBytes = sizeof(float);

    static float load(const std::uint8_t* bytes) {
        float value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }

    static void store(std::uint8_t* bytes, float result, float original) {
        const float value = clampedResult(result, original);
        std::memcpy(bytes, &value, sizeof value);
    }
};

}  // namespace kovira::app
