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

// A trailing piece shorter than a float is not a sample: it stays as it is.
void raiseEach(std::uint8_t* bytes, std::size_t byteCount, float exponent) noexcept {
    for (std::size_t offset = 0; byteCount - offset >= sizeof(float); offset += sizeof(float)) {
        float value;
        std::memcpy(&value, bytes + offset, sizeof value);
        value = ::powf(value, exponent);
        std::memcpy(bytes + offset, &value, sizeof value);
    }
}

// Whole floats are shared out over the cores; every sample still gets its own powf.
void raiseEachOnCores(std::uint8_t* bytes, std::size_t byteCount, float exponent) noexcept {
    parallelFor(byteCount / sizeof(float), kGammaFloatsPerThread, availableCores(),
                [=](std::size_t begin, std::size_t end) {
                    raiseEach(bytes + begin * sizeof(float), (end - begin) * sizeof(float), exponent);
                });
}

}  // namespace

void gammaEncode(std::uint8_t* bytes, std::size_t byteCount) noexcept {
    raiseEachOnCores(bytes, byteCount, kGammaEncodeExponent);
}

void gammaDecode(std::uint8_t* bytes, std::size_t byteCount) noexcept {
    raiseEachOnCores(bytes, byteCount, kGammaDecodeExponent);
}

}  // namespace kovira
