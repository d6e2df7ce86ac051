#include "plugin/resources/supported_modes.h"

#include <algorithm>
#include <string>

#include "exchange/color_format.h"

namespace kovira::resources {

SupportedModes supportedModes() {
    SupportedModes modes;
    for (const ImageMode& mode : imageModes()) {
        if (mode.format.refused()) {
            continue;
        }
        modes.flags = static_cast<std::uint16_t>(modes.flags | modeFlag(mode.flagMode));
        if (!mode.enableName.empty()) {
            modes.modeNames.emplace_back(mode.enableName);
        } else if (std::find(modes.depths.begin(), modes.depths.end(), mode.depth) == modes.depths.end()) {
            modes.depths.push_back(mode.depth);
        }
    }
    std::sort(modes.depths.begin(), modes.depths.end());
    return modes;
}

std::string enableExpression(const SupportedModes& modes) {
    std::string expression = "in (PSHOP_ImageMode";
    for (const std::string& name : modes.modeNames) {
        expression += ", " + name;
    }
    expression += ")";
    for (const std::int32_t depth : modes.depths) {
        expression += " || PSHOP_ImageDepth == " + std::to_string(depth);
    }
    return expression;
}

}  // namespace kovira::resources
