// A plug-in bundle's description as the host reads it before loading any
// code: Contents/Resources/PiPLs.json and the PiPL resource of
// Contents/Resources/<CFBundleExecutable>.rsrc.
#pragma once

#include <filesystem>

#include "host/simulator/pipl.h"

namespace kovira::host {

// The executable the bundle's Info.plist names, else the one file in
// Contents/MacOS; throws std::runtime_error when there is neither.
std::filesystem::path bundleExecutable(const std::filesystem::path& bundlePath);

// The bundle's PiPL, from whichever of the two forms it holds. A bundle with
// neither, with a form that cannot be read, whose two forms disagree, or
// that does not describe a filter the host can call here, is refused with
// PiplError: the host would not list it.
Pipl readBundlePipl(const std::filesystem::path& bundlePath);

// The same checks over the two forms already read (either may be missing).
Pipl reconcilePipls(const std::optional<Pipl>& resource, const std::optional<Pipl>& json);

}  // namespace kovira::host
