// A private copy of the built plug-in bundle: its own stored app path, and a
// module the loader maps afresh, with its own remembered app path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kovira::test {

class PluginBundleCopy {
public:
    // Copies the built bundle `built` (the product's unless told) to
    // <directory>/KoviraPlugin.plugin; throws when it is not built.
    explicit PluginBundleCopy(const std::filesystem::path& directory);
    PluginBundleCopy(const std::filesystem::path& directory, const std::filesystem::path& built);

    const std::filesystem::path& bundlePath() const { return bundle_; }
    std::filesystem::path resourcesDir() const;
    std::filesystem::path storedPathFile() const;

    // What the chooser would have stored.
    void storeAppPath(const std::filesystem::path& appBundle) const;
    // The stored file's content; none when there is no file.
    std::optional<std::string> storedAppPath() const;

private:
    std::filesystem::path bundle_;
};

}  // namespace kovira::test
