// Finding the Kovira app at the start of every Start: the path remembered in
// this process, then the stored file, then the user's choice.
#pragma once

#include <filesystem>

#include "platform/app_location.h"

namespace kovira {

class Platform;

// The path askAppPath returns when the user cancels; compared as a path.
inline constexpr char kCancelMarker[] = "!";

// Through gPlatform, with the path remembered for the life of the process.
AppLocation locateApp();

// The same steps over a given platform and remembered path.
AppLocation locateApp(Platform& platform, std::filesystem::path& rememberedPath);

}  // namespace kovira
