// The file this code was loaded from: the plug-in module, or the program
// that links it in. Both are taken when the module is loaded, so that a later
// change of the host's folder, or the file's removal, changes nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kovira {

// Absolute, from the loader's record of this code's module; nullopt when the
// loader cannot say.
std::optional<std::filesystem::path> thisModulePath();

// The name the loader itself recorded for this module (Linux: its link map's
// l_name; Apple: dyld's image name), as the host's load gave it, possibly
// relative. The loader finds the module again by this name alone whatever
// the current folder. Empty for the main program.
const std::string& thisModuleLoaderName() noexcept;

}  // namespace kovira
