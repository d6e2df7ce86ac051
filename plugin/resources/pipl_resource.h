// The PiPL: the property list a host reads to list a plug-in without loading it.
#pragma once

#include <string>

#include "plugin/resources/plugin_description.h"
#include "plugin/resources/supported_modes.h"

namespace kovira::resources {

std::string piplResource(const PluginDescription& description, const SupportedModes& modes);

}  // namespace kovira::resources
