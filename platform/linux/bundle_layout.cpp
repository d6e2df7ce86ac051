// Finding a bundle's parts by the macOS layout.
#include "platform/linux/bundle_layout.h"

#include <unistd.h>

#include <string>
#include <system_error>

#include "platform/linux/info_plist.h"
#include "platform/module_bundle.h"

namespace kovira {

namespace {

std::optional<std::string> infoPlistValue(const std::filesystem::path& bundle, std::string_view key) {
    return readInfoPlistString(bundle / "Contents" / "Info.plist", key);
}

std::optional<std::filesystem::path> convertible(std::filesystem::path path) {
    if (!fitsPathBuffer(path)) {
        return std::nullopt;
    }
    return path;
}

std::optional<std::filesystem::path> resource(const std::filesystem::path& bundle, const char* name) {
    std::filesystem::path path = bundle / "Contents" / "Resources" / name;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        return std::nullopt;
    }
    return convertible(std::move(path));
}

std::optional<std::filesystem::path> mainExecutable(const std::filesystem::path& bundle) {
    const std::optional<std::string> name = infoPlistValue(bundle, "CFBundleExecutable");
    // A name, not a path: the executable stays inside Contents/MacOS.
    if (!name || name->empty() || *name == "." || *name == ".." ||
        name->find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
        return std::nullopt;
    }
    std::filesystem::path path = bundle / "Contents" / "MacOS" / *name;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error) || ::access(path.c_str(), X_OK) != 0) {
        return std::nullopt;
    }
    return convertible(std::move(path));
}

}  // namespace

AppBundlePaths findAppBundlePaths(const std::filesystem::path& bundlePath) {
    if (bundlePath.empty()) {
        return {};
    }
    std::error_code error;
    const std::filesystem::path bundle = std::filesystem::absolute(bundlePath, error);
    if (error || !std::filesystem::is_directory(bundle / "Contents", error)) {
        return {};
    }
    return {resource(bundle, kAppMarkerResource), mainExecutable(bundle), resource(bundle, kVersionResource)};
}

std::optional<std::filesystem::path> bundleOfModule(const std::filesystem::path& modulePath,
                                                    std::string_view bundleIdentifier) {
    std::optional<std::filesystem::path> bundle = bundleOfModuleFile(modulePath);
    if (!bundle || infoPlistValue(*bundle, "CFBundleIdentifier") != bundleIdentifier) {
        return std::nullopt;
    }
    return bundle;
}

}  // namespace kovira
