// Samples of a test image block at 8, 16 (0..32768) or 32 bits, as values in 0..1.
#pragma once

#include <cstdint>
#include <functional>

namespace kovira::test {

void storeTestSample(std::uint8_t* sample, std::uint8_t depth, float value);
double loadTestSample(const std::uint8_t* sample, std::uint8_t depth);

// Pixels [left, right) × [top, bottom).
struct PixelArea {
    std::uint32_t left;
    std::uint32_t top;
    std::uint32_t right;
    std::uint32_t bottom;
};

// Spread of the samples about each channel's own mean over `area`, channels weighed alike:
// how grainy an area is, whatever its colour.
using SampleAt = std::function<double(std::uint32_t x, std::uint32_t y, std::uint32_t channel)>;
double channelDeviation(const SampleAt& sample, PixelArea area);

}  // namespace kovira::test
