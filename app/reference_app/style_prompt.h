// Asks the user for the retouch style on the controlling terminal.
#pragma once

#include <optional>

#include "app/common/app_arguments.h"

namespace kovira::app {

// The chosen style, or nothing when the user cancelled. Without a controlling
// terminal nobody can answer, so the answer is natural. Never reads standard
// input: the plug-in holds that pipe open until the app has ended.
std::optional<Style> askStyle();

}  // namespace kovira::app
