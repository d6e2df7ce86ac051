// The document modes the filter is offered for, taken from the exchange's mode table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kovira::resources {

struct SupportedModes {
    // One bit per 8-bit mode, bitmap in the most significant bit; set when
    // the mode or one of its deep variants can be exchanged.
    std::uint16_t flags = 0;
    // The host's names of every accepted image mode, 8-bit and deep.
    std::vector<std::string> modeNames;
};

// The flag of an 8-bit mode: bitmap's is the most significant bit, and each
// mode number after it the next bit down.
constexpr std::uint16_t modeFlag(int mode) { return static_cast<std::uint16_t>(0x8000u >> mode); }

SupportedModes supportedModes();

// The menu item's enable expression over the host's image mode.
std::string enableExpression(const SupportedModes& modes);

}  // namespace kovira::resources
