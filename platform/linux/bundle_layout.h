// macOS bundles read from their directory layout, where no bundle services exist:
//   <bundle>/Contents/Info.plist, <bundle>/Contents/MacOS/<executable>,
//   <bundle>/Contents/Resources/<resources>.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/app_bundle.h"

namespace kovira {

// The marker resource, main executable and version resource of a bundle, each
// absolute, or absent when the bundle lacks it. A directory without Contents
// is not a bundle; the executable is the one Info.plist names in
// CFBundleExecutable and must be a regular executable file.
AppBundlePaths findAppBundlePaths(const std::filesystem::path& bundlePath);

// The bundle whose Contents/MacOS holds `modulePath` and whose Info.plist
// carries `bundleIdentifier`; none otherwise.
std::optional<std::filesystem::path> bundleOfModule(const std::filesystem::path& modulePath,
                                                    std::string_view bundleIdentifier);

}  // namespace kovira
