// An image as files hold it: gamma-encoded samples from 0 to 1, gray or RGB, maybe with alpha.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kovira::host {

struct RasterImage {
    int width = 0;
    int height = 0;
    int colorBands = 3;  // 1 (gray) or 3 (RGB)
    bool hasAlpha = false;
    int depth = 8;       // the file's own: 8, 16 or 32 (float)
    std::vector<float> samples;  // interleaved by pixel: colour bands, then alpha
    std::vector<std::uint8_t> iccProfile;

    int bands() const noexcept { return colorBands + (hasAlpha ? 1 : 0); }
    std::size_t index(int x, int y, int band) const noexcept {
        return (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) *
                   static_cast<std::size_t>(bands()) +
               static_cast<std::size_t>(band);
    }
    float at(int x, int y, int band) const noexcept { return samples[index(x, y, band)]; }
    float& at(int x, int y, int band) noexcept { return samples[index(x, y, band)]; }
};

}  // namespace kovira::host
