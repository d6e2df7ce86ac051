// The aete: Apple-event terminology that lets the host record and replay the
// filter's one parameter in actions.
#pragma once

#include <string>

#include "plugin/resources/plugin_description.h"

namespace kovira::resources {

std::string terminologyResource(const PluginDescription& description);

}  // namespace kovira::resources
