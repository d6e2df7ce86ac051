#include "platform/module_bundle.h"

namespace kovira {

std::optional<std::filesystem::path> bundleOfModuleFile(const std::filesystem::path& modulePath) {
    const std::filesystem::path macOS = modulePath.parent_path();
    const std::filesystem::path contents = macOS.parent_path();
    if (!modulePath.has_filename() || macOS.filename() != "MacOS" || contents.filename() != "Contents" ||
        !contents.has_parent_path() || contents.parent_path() == contents) {
        return std::nullopt;
    }
    return contents.parent_path();
}

}  // namespace kovira
