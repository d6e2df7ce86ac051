// A host document: every plane of every pixel, interleaved, at the document's depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kovira::host {

// Planes of a document of that mode before any extra (transparency) plane.
int colorPlaneCount(std::int16_t imageMode);
// Bytes of one sample: 1, 2 or 4 (32-bit documents hold floats).
std::size_t sampleSize(std::int32_t depth);

class Document {
public:
    // Samples start zeroed. extraPlanes are appended after the colour planes.
    Document(std::int16_t imageMode, std::int32_t depth, int width, int height, int extraPlanes = 0);
    // A document of that size whose pixels are never staged: for what the host
    // decides before it reads any (a request for them is a misuse).
    static Document withoutPixels(std::int16_t imageMode, std::int32_t depth, int width, int height);

    std::int16_t imageMode() const noexcept { return imageMode_; }
    std::int32_t depth() const noexcept { return depth_; }
    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    int colorPlanes() const noexcept { return colorPlanes_; }
    int planes() const noexcept { return colorPlanes_ + extraPlanes_; }
    bool holdsPixels() const noexcept { return holdsPixels_; }
    std::size_t sampleBytes() const noexcept { return sampleSize(depth_); }
    std::size_t pixelBytes() const noexcept { return sampleBytes() * static_cast<std::size_t>(planes()); }
    std::size_t rowBytes() const noexcept { return pixelBytes() * static_cast<std::size_t>(width_); }

    std::uint8_t* pixel(int x, int y) noexcept;
    const std::uint8_t* pixel(int x, int y) const noexcept;
    // A sample as a double in its own units (0..255, 0..32768, or the float itself).
    double sample(int x, int y, int plane) const noexcept;
    void setSample(int x, int y, int plane, double value) noexcept;

    std::vector<std::uint8_t>& bytes() noexcept { return bytes_; }
    const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }

    bool operator==(const Document&) const = default;

private:
    std::int16_t imageMode_;
    std::int32_t depth_;
    int width_;
    int height_;
    int colorPlanes_;
    int extraPlanes_;
    bool holdsPixels_ = true;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace kovira::host
