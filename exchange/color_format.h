// A colour space of the host's colour-space suite with the planes requested for it.
#pragma once

#include <cstdint>

namespace kovira {

struct ColorFormat {
    std::uint16_t space;   // 0 RGB, 1 HSB, 2 CMYK, 3 Lab, 4 Gray, 5 HSL
    std::uint16_t planes;  // 0 marks an unsupported mode
};

inline constexpr ColorFormat kRgbFormat{0, 3};

// The format of a document mode; {0, 0} for modes that cannot be exchanged.
ColorFormat formatForMode(std::int16_t imageMode);

}  // namespace kovira
