// The host's image modes, each with what the exchange does with it: the one
// table the exchange, the plug-in's mode flags and its enable expression read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "hostapi/host_interface.h"

namespace kovira {

// A colour space of the host's colour-space suite with the planes requested for it.
struct ColorFormat {
    std::uint16_t space;
    std::uint16_t planes;  // 0 for a refused mode

    // The app works in RGB; every other space travels through the suite's conversion.
    constexpr bool converted() const noexcept { return space != plugIncolorServicesRGBSpace; }
    constexpr bool refused() const noexcept { return planes == 0; }
};

inline constexpr ColorFormat kRefused{plugIncolorServicesRGBSpace, 0};
inline constexpr ColorFormat kRgbFormat{plugIncolorServicesRGBSpace, 3};

struct ImageMode {
    int16 imageMode;
    std::int32_t depth;
    // The host's name in an enable expression, as its own filters spell it;
    // empty for the modes no published filter names (a guessed name could
    // disable the filter everywhere).
    std::string_view enableName;
    // The 8-bit mode whose flag in the mode set covers this one (itself for an 8-bit mode).
    int16 flagMode;
    // The key of that flag in the JSON description; empty for the deep modes, which have no flag of their own.
    std::string_view flagKey;
    ColorFormat format;
};

// Every image mode the host has, by imageMode.
std::span<const ImageMode> imageModes();

// The format of a document mode; kRefused for modes that cannot be exchanged.
ColorFormat formatForMode(std::int16_t imageMode);

}  // namespace kovira
