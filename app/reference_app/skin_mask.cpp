// Skin weight from a chroma model, lowered on detail and on small patches, and
// feathered, streamed row by row with box means.
#include "app/reference_app/skin_mask.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "app/reference_app/box_mean.h"

namespace kovira::app {
namespace {

// The elliptical skin-tone cluster of the CbCr plane (8-bit BT.601 units) as
// published for face detection in colour images: centre, rotation, the
// ellipse's own offset and half-axes.
constexpr float kCentreCb = 109.38f;
constexpr float kCentreCr = 152.02f;
constexpr float kEllipseAngle = 2.53f;
constexpr float kOffsetX = 1.60f;
constexpr float kOffsetY = 2.41f;
constexpr float kHalfAxisX = 25.39f;
constexpr float kHalfAxisY = 14.03f;
// Squared ellipse distances (1 on its border) within which a colour counts as
// skin, and beyond which it does not. Only the cluster's core is taken: its
// outer part also holds warm greys, beige walls and fair hair.
constexpr float kSkinCore = 0.2f;
constexpr float kOutside = 0.5f;
// Cr above Cb (8-bit units) below which a colour is a warm grey, not skin: the
// cluster's core still reaches shaded white cloth and beige walls.
constexpr float kLeastWarmth = 20.0f;
constexpr float kSkinWarmth = 26.0f;
// Luma below which a colour is shadow or black rather than skin, however dark the skin.
constexpr float kDarkest = 0.08f;
constexpr float kDarkSkin = 0.16f;
// Blue over red below which a colour is brown paint, wood or an orange rather
// than skin: skin of every tone keeps some blue.
constexpr float kLeastBlue = 0.2f;
constexpr float kSkinBlue = 0.3f;
// Local spread of luma above which an area is detail, not skin texture.
constexpr float kDetailFrom = 0.025f;
constexpr float kDetailFull = 0.07f;
// Mean skin weight around a sample below which its skin-coloured area is too
// small or thin to be skin, and above which it counts in full.
constexpr float kLeastSupport = 0.2f;
constexpr float kFullSupport = 0.4f;

const float kCos = std::cos(kEllipseAngle);
const float kSin = std::sin(kEllipseAngle);

float smoothStep(float from, float to, float value) {
    const float t = std::clamp((value - from) / (to - from), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

float luma(float red, float green, float blue) {
    return 0.299f * red + 0.587f * green + 0.114f * blue;
}

}  // namespace

SkinMaskShape skinMaskFor(std::uint32_t width, std::uint32_t height) {
    const std::size_t shorterSide = std::min(width, height);
    return {std::max<std::size_t>(1, (shorterSide + 250) / 500), std::max<std::size_t>(1, (shorterSide + 128) / 256),
            std::max<std::size_t>(1, (shorterSide + 12) / 25)};
}

std::size_t skinMaskReach(SkinMaskShape shape) {
    return shape.detailRadius + shape.supportRadius + shape.featherRadius;
}

float skinLikelihood(float red, float green, float blue) {
    const float cb = 255.0f * (-0.168736f * red - 0.331264f * green + 0.5f * blue) + 128.0f;
    const float cr = 255.0f * (0.5f * red - 0.418688f * green - 0.081312f * blue) + 128.0f;
    const float brightness = luma(red, green, blue);
    // Most of a picture is not skin: the cheap tests first.
    if (cr - cb <= kLeastWarmth || brightness <= kDarkest || blue <= kLeastBlue * red) {
        return 0.0f;
    }
    const float x = kCos * (cb - kCentreCb) + kSin * (cr - kCentreCr) - kOffsetX;
    const float y = -kSin * (cb - kCentreCb) + kCos * (cr - kCentreCr) - kOffsetY;
    const float distance = x * x / (kHalfAxisX * kHalfAxisX) + y * y / (kHalfAxisY * kHalfAxisY);
    if (distance >= kOutside) {
        return 0.0f;
    }
    return (1.0f - smoothStep(kSkinCore, kOutside, distance)) * smoothStep(kLeastWarmth, kSkinWarmth, cr - cb) *
           smoothStep(kDarkest, kDarkSkin, brightness) * smoothStep(kLeastBlue, kSkinBlue, blue / red);
}

std::vector<std::uint8_t> skinMask(std::size_t width, std::size_t rows, std::size_t first, std::size_t end,
                                   const RgbRowReader& readRow, SkinMaskShape shape) {
    assert(first <= end && end <= rows);
    std::vector<std::uint8_t> mask((end - first) * width);
    std::vector<float> rgb(3 * width), lumas(width), squares(width), supported(width);
    // A row's colour likelihoods wait here until its detail window is complete,
    // and its weights until its support window is.
    const std::size_t waitingRows = shape.detailRadius + 1;
    std::vector<float> likelihoods(waitingRows * width);
    const std::size_t waitingWeights = shape.supportRadius + 1;
    std::vector<float> weights(waitingWeights * width);
    PairedBoxMean meanLumaAndSquare(width, rows, shape.detailRadius);
    BoxMean support(width, rows, shape.supportRadius);
    BoxMean feather(width, rows, shape.featherRadius);
    std::size_t nextWeighed = 0;
    std::size_t nextSupported = 0;
    std::size_t nextMasked = 0;

    auto storeMask = [&](std::span<const float> soft) {
        const std::size_t row = nextMasked++;
        if (row < first || row >= end) {
            return;
        }
        std::uint8_t* out = mask.data() + (row - first) * width;
        for (std::size_t x = 0; x < width; ++x) {
            out[x] = static_cast<std::uint8_t>(std::clamp(soft[x], 0.0f, 1.0f) * 255.0f + 0.5f);
        }
    };
    auto supportRow = [&](std::span<const float> averageWeight) {
        const float* weight = weights.data() + (nextSupported++ % waitingWeights) * width;
        for (std::size_t x = 0; x < width; ++x) {
            supported[x] = weight[x] * smoothStep(kLeastSupport, kFullSupport, averageWeight[x]);
        }
        const std::span<const float> soft = feather.push(supported);
        if (!soft.empty()) {
            storeMask(soft);
        }
    };
    auto weighRow = [&](std::span<const float> averageLuma, std::span<const float> averageSquare) {
        const std::size_t row = nextWeighed++;
        const float* likelihood = likelihoods.data() + (row % waitingRows) * width;
        const std::span<float> weight(weights.data() + (row % waitingWeights) * width, width);
        for (std::size_t x = 0; x < width; ++x) {
            const float spread = std::sqrt(std::max(0.0f, averageSquare[x] - averageLuma[x] * averageLuma[x]));
            weight[x] = likelihood[x] * (1.0f - smoothStep(kDetailFrom, kDetailFull, spread));
        }
        const std::span<const float> averageWeight = support.push(weight);
        if (!averageWeight.empty()) {
            supportRow(averageWeight);
        }
    };

    for (std::size_t row = 0; row < rows; ++row) {
        readRow(row, rgb);
        float* likelihood = likelihoods.data() + (row % waitingRows) * width;
        for (std::size_t x = 0; x < width; ++x) {
            lumas[x] = luma(rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]);
            squares[x] = lumas[x] * lumas[x];
            likelihood[x] = skinLikelihood(rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]);
        }
        meanLumaAndSquare.push(lumas, squares, weighRow);
    }
    meanLumaAndSquare.drain(weighRow);
    for (auto averageWeight = support.drain(); !averageWeight.empty(); averageWeight = support.drain()) {
        supportRow(averageWeight);
    }
    for (auto soft = feather.drain(); !soft.empty(); soft = feather.drain()) {
        storeMask(soft);
    }
    return mask;
}

}  // namespace kovira::app
