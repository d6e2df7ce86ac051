// The document modes the exchange takes, and the colour space each is converted from.
#include "exchange/color_format.h"

#include <array>

namespace kovira {

namespace {

constexpr ColorFormat kRejected{0, 0};

// Indexed by imageMode. Duotone documents travel as gray. 32-bit gray would
// need 16-bit working colours in a buffer that every 32-bit reader takes for
// floats, so it is refused like the modes without a colour space.
constexpr std::array<ColorFormat, 18> kModeFormats{{
    kRejected,  // 0 bitmap
    {4, 1},     // 1 grayscale
    kRejected,  // 2 indexed colour
    {0, 3},     // 3 RGB
    {2, 4},     // 4 CMYK
    {5, 3},     // 5 HSL
    {1, 3},     // 6 HSB
    kRejected,  // 7 multichannel
    {4, 1},     // 8 duotone
    {3, 3},     // 9 Lab
    {4, 1},     // 10 grayscale, 16-bit
    {0, 3},     // 11 RGB, 16-bit
    {3, 3},     // 12 Lab, 16-bit
    {2, 4},     // 13 CMYK, 16-bit
    kRejected,  // 14 multichannel, 16-bit
    {4, 1},     // 15 duotone, 16-bit
    {0, 3},     // 16 RGB, 32-bit float
    {4, 0},     // 17 grayscale, 32-bit float
}};

}  // namespace

ColorFormat formatForMode(std::int16_t imageMode) {
    if (imageMode < 0 || imageMode >= static_cast<std::int16_t>(kModeFormats.size())) {
        return kRejected;
    }
    return kModeFormats[static_cast<std::size_t>(imageMode)];
}

}  // namespace kovira
