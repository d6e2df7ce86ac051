// Samples of a test image block at any depth.
#include "tests/app/test_samples.h"

#include <cmath>
#include <cstring>

namespace kovira::test {

void storeTestSample(std::uint8_t* sample, std::uint8_t depth, float value) {
    if (depth == 8) {
        *sample = static_cast<std::uint8_t>(std::lround(value * 255));
    } else if (depth == 16) {
        const auto scaled = static_cast<std::uint16_t>(std::lround(value * 32768));
        std::memcpy(sample, &scaled, 2);
    } else {
        std::memcpy(sample, &value, 4);
    }
}

double loadTestSample(const std::uint8_t* sample, std::uint8_t depth) {
    if (depth == 8) {
        return *sample / 255.0;
    }
    if (depth == 16) {
        std::uint16_t value;
        std::memcpy(&value, sample, 2);
        return value / 32768.0;
    }
    float value;
    std::memcpy(&value, sample, 4);
    return value;
}

double channelDeviation(const SampleAt& sample, PixelArea area) {
    double variance = 0;
    for (std::uint32_t channel = 0; channel < 3; ++channel) {
        double sum = 0;
        double squares = 0;
        double count = 0;
        for (std::uint32_t y = area.top; y < area.bottom; ++y) {
            for (std::uint32_t x = area.left; x < area.right; ++x) {
                const double value = sample(x, y, channel);
                sum += value;
                squares += value * value;
                ++count;
            }
        }
        const double mean = sum / count;
        variance += (squares / count - mean * mean) / 3;
    }
    return std::sqrt(variance);
}

}  // namespace kovira::test
