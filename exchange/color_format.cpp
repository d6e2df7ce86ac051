#include "exchange/color_format.h"

#include <array>

namespace kovira {

namespace {

constexpr ColorFormat kGray{plugIncolorServicesGraySpace, 1};
constexpr ColorFormat kCmyk{plugIncolorServicesCMYKSpace, 4};
constexpr ColorFormat kLab{plugIncolorServicesLabSpace, 3};

// Duotone documents travel as gray. 32-bit gray would need 16-bit working
// colours in a buffer that every 32-bit reader takes for floats, so it is
// refused like the modes without a colour space.
constexpr std::array<ImageMode, 18> kImageModes{{
    {plugInModeBitmap, "BitmapMode", plugInModeBitmap, "Bitmap", kRefused},
    {plugInModeGrayScale, "GrayScaleMode", plugInModeGrayScale, "GrayScale", kGray},
    {plugInModeIndexedColor, "IndexedColorMode", plugInModeIndexedColor, "IndexedColor", kRefused},
    {plugInModeRGBColor, "RGBMode", plugInModeRGBColor, "RGBColor", kRgbFormat},
    {plugInModeCMYKColor, "CMYKMode", plugInModeCMYKColor, "CMYKColor", kCmyk},
    {plugInModeHSLColor, "HSLMode", plugInModeHSLColor, "HSLColor", {plugIncolorServicesHSLSpace, 3}},
    {plugInModeHSBColor, "HSBMode", plugInModeHSBColor, "HSBColor", {plugIncolorServicesHSBSpace, 3}},
    {plugInModeMultichannel, "MultichannelMode", plugInModeMultichannel, "Multichannel", kRefused},
    {plugInModeDuotone, "DuotoneMode", plugInModeDuotone, "Duotone", kGray},
    {plugInModeLabColor, "LabMode", plugInModeLabColor, "LABColor", kLab},
    {plugInModeGray16, "Gray16Mode", plugInModeGrayScale, "", kGray},
    {plugInModeRGB48, "RGB48Mode", plugInModeRGBColor, "", kRgbFormat},
    {plugInModeLab48, "Lab48Mode", plugInModeLabColor, "", kLab},
    {plugInModeCMYK64, "CMYK64Mode", plugInModeCMYKColor, "", kCmyk},
    {plugInModeDeepMultichannel, "DeepMultichannelMode", plugInModeMultichannel, "", kRefused},
    {plugInModeDuotone16, "Duotone16Mode", plugInModeDuotone, "", kGray},
    {plugInModeRGB96, "RGB96Mode", plugInModeRGBColor, "", kRgbFormat},
    {plugInModeGray32, "Gray32Mode", plugInModeGrayScale, "", kRefused},
}};

static_assert([] {
    for (std::size_t i = 0; i < kImageModes.size(); ++i) {
        if (kImageModes[i].imageMode != static_cast<int16>(i)) return false;
    }
    return true;
}(), "the table is indexed by imageMode");

}  // namespace

std::span<const ImageMode> imageModes() { return kImageModes; }

ColorFormat formatForMode(std::int16_t imageMode) {
    if (imageMode < 0 || imageMode >= static_cast<std::int16_t>(kImageModes.size())) {
        return kRefused;
    }
    return kImageModes[static_cast<std::size_t>(imageMode)].format;
}

}  // namespace kovira
