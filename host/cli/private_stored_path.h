// A stored app path of one kovira-host run's own, so that --app reaches the
// plug-in as a stored path does, through the plug-in's own platform layer,
// while the user's stored path stays as it is. Made in a scratch folder that
// is removed at the end of the run or by the signals that end it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/temporary_cleanup.h"

namespace kovira::host {

class PrivateStoredPath {
public:
    // Throws CliError when the scratch folder cannot be made.
    PrivateStoredPath(const std::filesystem::path& pluginBundle, const std::filesystem::path& appBundle);
    PrivateStoredPath(const PrivateStoredPath&) = delete;
    PrivateStoredPath& operator=(const PrivateStoredPath&) = delete;
    ~PrivateStoredPath();

    // The bundle to load for the run: where the plug-in reads its stored path
    // from its own bundle first (Linux), a copy of it holding the app's path;
    // elsewhere the bundle itself, with the user's settings folder (HOME) in
    // the scratch folder for the run.
    const std::filesystem::path& pluginBundle() const { return pluginBundle_; }

private:
    void track(const std::filesystem::path& path);
    void makeFolder(const std::filesystem::path& folder);
    void writeFile(const std::filesystem::path& file, const std::string& bytes);
    void copyBundle(const std::filesystem::path& from, const std::filesystem::path& to);
    void removeAll() noexcept;

    std::filesystem::path scratch_;
    std::filesystem::path pluginBundle_;
    // Registration order is creation order: folders before what they hold.
    std::vector<std::filesystem::path> made_;
    std::vector<std::unique_ptr<RegisteredTemporary>> registered_;
    std::optional<std::string> previousHome_;
};

}  // namespace kovira::host
