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
    {plugInModeBitmap, 1, "", plugInModeBitmap, "Bitmap", kRefused},
    {plugInModeGrayScale, 8, "GrayScaleMode", plugInModeGrayScale, "GrayScale", kGray},
    {plugInModeIndexedColor, 8, "IndexedColorMode", plugInModeIndexedColor, "IndexedColor", kRefused},
    {plugInModeRGBColor, 8, "RGBMode", plugInModeRGBColor, "RGBColor", kRgbFormat},
    {plugInModeCMYKColor, 8, "CMYKMode", plugInModeCMYKColor, "CMYKColor", kCmyk},
    {plugInModeHSLColor, 8, "HSLMode", plugInModeHSLColor, "HSLColor", {plugIncolorServicesHSLSpace, 3}},
    {plugInModeHSBColor, 8, "HSBMode", plugInModeHSBColor, "HSBColor", {plugIncolorServicesHSBSpace, 3}},
    {plugInModeMultichannel, 8, "MultichannelMode", plugInModeMultichannel, "Multichannel", kRefused},
    {plugInModeDuotone, 8, "DuotoneMode", plugInModeDuotone, "Duotone", kGray},
    {plugInModeLabColor, 8, "LabMode", plugInModeLabColor, "LABColor", kLab},
    {plugInModeGray16, 16, "Gray16Mode", plugInModeGrayScale, "", kGray},
    {plugInModeRGB48, 16, "RGB48Mode", plugInModeRGBColor, "", kRgbFormat},
    {plugInModeLab48, 16, "", plugInModeLabColor, "", kLab},
    {plugInModeCMYK64, 16, "", plugInModeCMYKColor, "", kCmyk},
    {plugInModeDeepMultichannel, 16, "", plugInModeMultichannel, "", kRefused},
    {plugInModeDuotone16, 16, "", plugInModeDuotone, "", kGray},
    {plugInModeRGB96, 32, "", plugInModeRGBColor, "", kRgbFormat},
    {plugInModeGray32, 32, "", plugInModeGrayScale, "", kRefused},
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
