// The bundle a loaded module belongs to, from the module's own path: the
// executable of a bundle is <bundle>/Contents/MacOS/<name>. Each platform
// then opens that folder with its own bundle services.
#pragma once

#include <filesystem>
#include <optional>

namespace kovira {

// None when the path is not laid out as a bundle's executable.
std::optional<std::filesystem::path> bundleOfModuleFile(const std::filesystem::path& modulePath);

}  // namespace kovira
