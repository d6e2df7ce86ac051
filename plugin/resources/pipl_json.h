// The same description in the JSON form that recent hosts read beside the resource file.
#pragma once

#include <string>

#include "plugin/resources/plugin_description.h"
#include "plugin/resources/supported_modes.h"

namespace kovira::resources {

std::string piplJson(const PluginDescription& description, const SupportedModes& modes);

}  // namespace kovira::resources
