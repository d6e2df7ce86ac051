// Gamma steps with single-precision powf, one call per sample.
#include "exchange/gamma.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "parallel/parallel_for.h"

namespace kovira {

static_assert(std::bit_cast<std::uint32_t>(kGammaEncodeExponent) == 0x3EE8BA2Eu);
static_assert(std::bit_cast<std::uint32_t>(kGammaDecodeExponent) == 0x400CCCCDu);

namespace {

// All exponent bits set: NaN or an infinity.
constexpr std::uint32_t kExponentBits = 0x7F800000u;

float encoded(float value) noexcept {
    return ::powf(value, kGammaEncodeExponent);
}

// Checked on the result, in the same pass: a finite app value can still decode to NaN or infinity.
float decodedFinite(float value) noexcept {
    const float result = ::powf(value, kGammaDecodeExponent);
    return (std::bit_cast<std::uint32_t>(result) & kExponentBits) == kExponentBits ? 0.0f : result;
}

template <float (*Step)(float) noexcept>
void eachFloat(std::uint8_t* to, const std::uint8_t* from, std::size_t byteCount) noexcept {
    std::size_t offset = 0;
    for (; byteCount - offset >= sizeof(float); offset += sizeof(float)) {
        float value;
        std::memcpy(&value, from + offset, sizeof value);
        value = Step(value);
        std::memcpy(to + offset, &value, sizeof value);
    }
    if (to != from && offset != byteCount) {
        std::memcpy(to + offset, from + offset, byteCount - offset);
    }
}

// Whole floats are shared out over the cores; the trailing piece goes with the last one.
template <float (*Step)(float) noexcept>
void eachFloatOnCores(std::uint8_t* to, const std::uint8_t* from, std::size_t byteCount) noexcept {
    const std::size_t floats = byteCount / sizeof(float);
    if (floats == 0) {
        eachFloat<Step>(to, from, byteCount);
        return;
    }
    parallelFor(floats, kGammaFloatsPerThread, availableCores(), [=](std::size_t begin, std::size_t end) {
        const std::size_t first = begin * sizeof(float);
        const std::size_t last = end == floats ? byteCount : end * sizeof(float);
        eachFloat<Step>(to + first, from + first, last - first);
    });
}

}  // namespace

void gammaEncode(std::uint8_t* bytes, std::size_t byteCount) noexcept {
    eachFloatOnCores<encoded>(bytes, bytes, byteCount);
}

void gammaDecode(std::uint8_t* to, const std::uint8_t* from, std::size_t byteCount) noexcept {
    eachFloat<decodedFinite>(to, from, byteCount);
}

void gammaDecodeOnCores(std::uint8_t* to, const std::uint8_t* from, std::size_t byteCount) noexcept {
    eachFloatOnCores<decodedFinite>(to, from, byteCount);
}

}  // namespace kovira
