// Where the app is, and which status interface it speaks.
#pragma once

#include <cstdint>
#include <filesystem>

namespace kovira {

struct AppLocation {
    // The app's main executable when appVersion > 0; kCancelMarker after a
    // cancelled choice; empty when no valid app was found.
    std::filesystem::path appPath;
    // 0 no valid app; 1 status on standard output; 2 status on --outfd.
    std::int32_t appVersion = 0;
};

}  // namespace kovira
