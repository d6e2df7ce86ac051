#include "plugin/resources/supported_modes.h"

#include "exchange/color_format.h"

namespace kovira::resources {

SupportedModes supportedModes() {
    SupportedModes modes;
    for (const ImageMode& mode : imageModes()) {
        if (mode.format.refused()) {
            continue;
        }
        modes.flags = static_cast<std::uint16_t>(modes.flags | modeFlag(mode.flagMode));
        modes.modeNames.emplace_back(mode.enableName);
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
