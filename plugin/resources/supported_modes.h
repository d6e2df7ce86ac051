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
    // The host's names of the accepted image modes that have one, 8-bit and deep.
    std::vector<std::string> modeNames;
    // The depths of accepted modes without a name, enabled by depth instead,
    // as the host's own deep-capable filters do; ascending.
    std::vector<std::int32_t> depths;
};

// The flag of an 8-bit mode: bitmap's is the most significant bit, and each
// mode number after it the next bit down.
constexpr std::uint16_t modeFlag(int mode) { return static_cast<std::uint16_t>(0x8000u >> mode); }

SupportedModes supportedModes();

// The menu item's enable expression over the host's image mode and depth,
// in the form of the host's own filters: "in (PSHOP_ImageMode, ...)" and
// "|| PSHOP_ImageDepth == N" for each of `depths`.
std::string enableExpression(const SupportedModes& modes);

}  // namespace kovira::resources
