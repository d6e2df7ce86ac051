#include "plugin/resources/supported_modes.h"

#include <array>

#include "exchange/color_format.h"

namespace kovira::resources {

namespace {

struct HostMode {
    const char* name;
    int baseMode;  // the 8-bit mode whose flag covers it
};

// Indexed by the FilterRecord's imageMode.
constexpr std::array<HostMode, 18> kHostModes{{
    {"BitmapMode", 0},        {"GrayScaleMode", 1},   {"IndexedColorMode", 2},
    {"RGBMode", 3},           {"CMYKMode", 4},        {"HSLMode", 5},
    {"HSBMode", 6},           {"MultichannelMode", 7}, {"DuotoneMode", 8},
    {"LabMode", 9},           {"Gray16Mode", 1},      {"RGB48Mode", 3},
    {"Lab48Mode", 9},         {"CMYK64Mode", 4},      {"DeepMultichannelMode", 7},
    {"Duotone16Mode", 8},     {"RGB96Mode", 3},       {"Gray32Mode", 1},
}};

}  // namespace

SupportedModes supportedModes() {
    SupportedModes modes;
    for (std::size_t mode = 0; mode < kHostModes.size(); ++mode) {
        if (formatForMode(static_cast<std::int16_t>(mode)).planes == 0) {
            continue;
        }
        modes.flags = static_cast<std::uint16_t>(modes.flags | (0x8000u >> kHostModes[mode].baseMode));
        modes.modeNames.emplace_back(kHostModes[mode].name);
    }
    return modes;
}

std::string enableExpression(const SupportedModes& modes) {
    std::string expression = "in (PSHOP_ImageMode";
    for (const std::string& name : modes.modeNames) {
        expression += ", " + name;
    }
    return expression + ")";
}

}  // namespace kovira::resources
