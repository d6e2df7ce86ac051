// This plug-in's folder among the user's own settings: where the stored app
// path goes when the plug-in's bundle cannot be written (a protected Plug-ins
// folder, or a signed bundle whose seal must stay intact).
#pragma once

#include <filesystem>
#include <optional>

namespace kovira {

// macOS: ~/Library/Application Support/<bundle identifier>; elsewhere
// $XDG_CONFIG_HOME/<bundle identifier>, ~/.config by default. None when the
// user's home cannot be found. The folder need not exist yet.
std::optional<std::filesystem::path> userSettingsDir();

}  // namespace kovira
