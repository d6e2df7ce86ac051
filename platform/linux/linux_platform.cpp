// The Linux stand-in for the bundle services: bundles by their directory
// layout (the dialogs are the terminal's, platform/posix/terminal_dialogs.*).
#include "platform/linux/linux_platform.h"

#include <iostream>
#include <optional>

#include "kovira/build_config.h"
#include "platform/app_bundle.h"
#include "platform/dialog_texts.h"
#include "platform/linux/bundle_layout.h"
#include "posix/module_path.h"

namespace kovira {

std::filesystem::path LinuxPlatform::resourcesDir() {
    const std::optional<std::filesystem::path> module = thisModulePath();
    const std::optional<std::filesystem::path> bundle =
        module ? bundleOfModule(*module, kBundleIdentifier) : std::nullopt;
    if (!bundle) {
        showMessage(kPluginBundleNotFoundMessage);
        return {};
    }
    std::filesystem::path resources = *bundle / "Contents" / "Resources";
    if (!fitsPathBuffer(resources)) {
        showMessage(kUrlConversionFailedMessage);
        return {};
    }
    std::cerr << kFoundResourcesPrefix << resources.native() << std::endl;
    return resources;
}

std::int32_t LinuxPlatform::validateAppBundle(const std::filesystem::path& bundlePath,
                                              std::filesystem::path& executablePath) {
    return appVersionOfBundle(findAppBundlePaths(bundlePath), executablePath);
}

}  // namespace kovira
