// Which Kovira app a kovira-host run will have: the one --app names, or the
// one the plug-in has stored; a run that would end in a chooser nobody can
// answer is refused before it starts.
#pragma once

#include <filesystem>

namespace kovira::host {

// The app bundle --app names: the folder itself, or the bundle whose
// Contents/MacOS holds the executable named. Throws CliError saying what a
// valid app is when it is neither.
std::filesystem::path appBundleOfOption(const std::filesystem::path& given);

// Without --app and without a terminal to ask on (or with one nobody sits
// at): throws CliError naming --app and the stored-path file unless the
// plug-in of `pluginBundle` has a valid app stored.
void requireStoredAppWithoutTerminal(const std::filesystem::path& pluginBundle, bool nobodyAtTheTerminal = false);

}  // namespace kovira::host
