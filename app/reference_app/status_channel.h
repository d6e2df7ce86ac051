// The channel the plug-in reads the app's status bytes from.
#pragma once

#include <string_view>

namespace kovira::app {

// Writes all of `bytes`; throws std::runtime_error when the plug-in cannot be reached.
void sendStatus(int descriptor, std::string_view bytes);

}  // namespace kovira::app
