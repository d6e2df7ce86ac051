#include "tests/support/plugin_bundle_copy.h"

#include <stdexcept>

#include "tests/support/build_paths.h"
#include "tests/support/file_text.h"

namespace kovira::test {

namespace fs = std::filesystem;

PluginBundleCopy::PluginBundleCopy(const fs::path& directory) : PluginBundleCopy(directory, kPluginBundleDir) {}

PluginBundleCopy::PluginBundleCopy(const fs::path& directory, const fs::path& built)
    : bundle_(directory / "KoviraPlugin.plugin") {
    if (!fs::exists(built / "Contents" / "MacOS" / "KoviraPlugin")) {
        throw std::runtime_error("the plug-in is not built: " + built.string());
    }
    fs::create_directories(directory);
    // A real copy, not a link: the loader would map a linked file only once per process.
    fs::copy(built, bundle_, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::remove(storedPathFile());
}

fs::path PluginBundleCopy::resourcesDir() const {
    return bundle_ / "Contents" / "Resources";
}

fs::path PluginBundleCopy::storedPathFile() const {
    return resourcesDir() / "kovira_gui_path.txt";
}

void PluginBundleCopy::storeAppPath(const fs::path& appBundle) const {
    writeFile(storedPathFile(), appBundle.native());
}

std::optional<std::string> PluginBundleCopy::storedAppPath() const {
    return readFileIfPresent(storedPathFile());
}

}  // namespace kovira::test
