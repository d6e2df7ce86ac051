// Where the retouch may act: a soft per-pixel weight that is high on skin and
// falls smoothly to exactly 0 on other colours, on dark or strongly textured
// areas (eyes, brows, hair, lettering), on small patches of skin colour and far
// from any skin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace kovira::app {

struct SkinMaskShape {
    std::size_t detailRadius;   // window half-size of the local luma spread that marks detail
    std::size_t featherRadius;  // window half-size of the mean that softens the mask's borders
    // Window half-size over which skin must cover enough of the picture: a face or a
    // hand does, a skin-coloured fold of cloth or stripe of paint does not.
    std::size_t supportRadius = 0;
};

// Grows with the image, like the smoothing radius.
SkinMaskShape skinMaskFor(std::uint32_t width, std::uint32_t height);

// How far beyond a row the mask of that row looks.
std::size_t skinMaskReach(SkinMaskShape shape);

// 0..1 from colour alone, samples in 0..1.
float skinLikelihood(float red, float green, float blue);

// Fills `rgb` (3 × width samples, 0..1, non-finite as 0) with row `row` of the rows read;
// each row is read once, in order.
using RgbRowReader = std::function<void(std::size_t row, std::span<float> rgb)>;

// The mask of rows [first, end) of `rows` rows, width bytes per row, 0..255.
// Rows outside [first, end) are read only as context, as far as skinMaskReach.
std::vector<std::uint8_t> skinMask(std::size_t width, std::size_t rows, std::size_t first, std::size_t end,
                                   const RgbRowReader& readRow, SkinMaskShape shape);

}  // namespace kovira::app
