#include "host/simulator/document.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace kovira::host {

namespace {

// Indexed by image mode.
constexpr std::array<int, 18> kColorPlanes = {
    1,  // bitmap
    1,  // grayscale
    1,  // indexed colour
    3,  // RGB
    4,  // CMYK
    3,  // HSL
    3,  // HSB
    3,  // multichannel
    1,  // duotone
    3,  // Lab
    1,  // grayscale 16
    3,  // RGB 48
    3,  // Lab 48
    4,  // CMYK 64
    3,  // multichannel 16
    1,  // duotone 16
    3,  // RGB 96
    1,  // grayscale 32
};

template <typename Sample>
Sample clampedSample(double value) {
    constexpr double low = static_cast<double>(std::numeric_limits<Sample>::min());
    constexpr double high = static_cast<double>(std::numeric_limits<Sample>::max());
    if (!(value >= low)) {
        return std::numeric_limits<Sample>::min();
    }
    if (value >= high) {
        return std::numeric_limits<Sample>::max();
    }
    return static_cast<Sample>(std::lround(value));
}

template <typename Sample>
double loadSample(const std::uint8_t* at) {
    Sample sample;
    std::memcpy(&sample, at, sizeof sample);
    return static_cast<double>(sample);
}

template <typename Sample>
void storeSample(std::uint8_t* at, Sample sample) {
    std::memcpy(at, &sample, sizeof sample);
}

}  // namespace

int colorPlaneCount(std::int16_t imageMode) {
    if (imageMode < 0 || static_cast<std::size_t>(imageMode) >= kColorPlanes.size()) {
        return 0;  // a mode the host does not have: a document without colour planes
    }
    return kColorPlanes[static_cast<std::size_t>(imageMode)];
}

std::size_t sampleSize(std::int32_t depth) {
    if (depth <= 8) {
        return 1;
    }
    return depth <= 16 ? 2 : 4;
}

Document::Document(std::int16_t imageMode, std::int32_t depth, int width, int height, int extraPlanes)
    : imageMode_(imageMode),
      depth_(depth),
      width_(width),
      height_(height),
      colorPlanes_(colorPlaneCount(imageMode)),
      extraPlanes_(extraPlanes) {
    if (width < 0 || height < 0 || extraPlanes < 0) {
        throw std::invalid_argument("document of " + std::to_string(width) + " x " + std::to_string(height) +
                                    " with " + std::to_string(extraPlanes) + " extra planes");
    }
    bytes_.assign(rowBytes() * static_cast<std::size_t>(height_), 0);
}

Document Document::withoutPixels(std::int16_t imageMode, std::int32_t depth, int width, int height) {
    Document document(imageMode, depth, 0, 0);
    document.width_ = width;
    document.height_ = height;
    document.holdsPixels_ = false;
    if (width < 0 || height < 0) {
        throw std::invalid_argument("document of " + std::to_string(width) + " x " + std::to_string(height));
    }
    return document;
}

std::uint8_t* Document::pixel(int x, int y) noexcept {
    return bytes_.data() + static_cast<std::size_t>(y) * rowBytes() + static_cast<std::size_t>(x) * pixelBytes();
}

const std::uint8_t* Document::pixel(int x, int y) const noexcept {
    return bytes_.data() + static_cast<std::size_t>(y) * rowBytes() + static_cast<std::size_t>(x) * pixelBytes();
}

double Document::sample(int x, int y, int plane) const noexcept {
    const std::uint8_t* at = pixel(x, y) + static_cast<std::size_t>(plane) * sampleBytes();
    switch (sampleBytes()) {
        case 1:
            return loadSample<std::uint8_t>(at);
        case 2:
            return loadSample<std::uint16_t>(at);
        default:
            return loadSample<float>(at);
    }
}

void Document::setSample(int x, int y, int plane, double value) noexcept {
    std::uint8_t* at = pixel(x, y) + static_cast<std::size_t>(plane) * sampleBytes();
    switch (sampleBytes()) {
        case 1:
            storeSample(at, clampedSample<std::uint8_t>(value));
            break;
        case 2:
            storeSample(at, clampedSample<std::uint16_t>(value));
            break;
        default:
            storeSample(at, static_cast<float>(value));
            break;
    }
}

}  // namespace kovira::host
