// The file this code was loaded from: the plug-in module, or the program
// that links it in.
#pragma once

#include <filesystem>
#include <optional>

namespace kovira {

// Absolute, from dladdr on a function of this layer; nullopt when the loader
// cannot say.
std::optional<std::filesystem::path> thisModulePath();

}  // namespace kovira
