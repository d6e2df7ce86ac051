#include "host/cli/private_stored_path.h"

#include <stdlib.h>  // mkdtemp, setenv (glibc)
#include <unistd.h>  // mkdtemp (macOS)

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "host/cli/cli_error.h"
#include "platform/stored_app_path.h"
#include "platform/user_settings_dir.h"

namespace kovira::host {
namespace {

std::string failure(const std::filesystem::path& path, const std::string& reason) {
    return "cannot make the run's own stored app path at " + path.string() + ": " + reason;
}

std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// "B.plugin/", "B.plugin/." and "." name the bundle as well as "B.plugin".
std::filesystem::path bundleName(const std::filesystem::path& bundle) {
    const std::filesystem::path normal = std::filesystem::absolute(bundle).lexically_normal();
    return normal.has_filename() ? normal.filename() : normal.parent_path().filename();
}

}  // namespace

PrivateStoredPath::PrivateStoredPath(const std::filesystem::path& pluginBundle,
                                     const std::filesystem::path& appBundle) {
    std::error_code error;
    std::string pattern = (std::filesystem::temp_directory_path(error) / "kovira-host-app-XXXXXX").string();
    {
        // A signal between mkdtemp and the registration would leave the folder behind.
        const CleanupSignalsHeld held;
        if (error || ::mkdtemp(pattern.data()) == nullptr) {
            throw CliError(failure(pattern, error ? error.message() : std::strerror(errno)));
        }
        scratch_ = pattern;
        made_.push_back(scratch_);
        try {
            registered_.push_back(std::make_unique<RegisteredTemporary>(scratch_));
        } catch (...) {
            removeAll();
            throw;
        }
    }
    try {
        if (defaultStoredPathPlace() == StoredPathPlace::bundleFirst) {
            // The bundle's own file is read first: a copy of the bundle holds the app's path.
            pluginBundle_ = scratch_ / bundleName(pluginBundle);
            copyBundle(pluginBundle, pluginBundle_);
            writeFile(pluginBundle_ / "Contents" / "Resources" / kStoredPathFileName, appBundle.native());
            return;
        }
        // The user's settings folder is read first: the run's user has its home here.
        pluginBundle_ = pluginBundle;
        previousHome_ = environmentValue("HOME");
        ::setenv("HOME", scratch_.c_str(), 1);
        const std::optional<std::filesystem::path> settings = userSettingsDir();
        if (!settings) throw CliError(failure(scratch_, "no settings folder below it"));
        std::filesystem::path folder = scratch_;
        for (const std::filesystem::path& part : settings->lexically_relative(scratch_)) {
            folder /= part;
            makeFolder(folder);
        }
        writeFile(*settings / kStoredPathFileName, appBundle.native());
    } catch (...) {
        removeAll();
        throw;
    }
}

PrivateStoredPath::~PrivateStoredPath() { removeAll(); }

void PrivateStoredPath::removeAll() noexcept {
    for (auto made = made_.rbegin(); made != made_.rend(); ++made) {
        std::error_code ignored;
        std::filesystem::remove(*made, ignored);
    }
    made_.clear();
    registered_.clear();
    if (previousHome_) {
        ::setenv("HOME", previousHome_->c_str(), 1);
        previousHome_.reset();
    }
}

// Registered before it exists, so that a signal in between leaves nothing behind.
void PrivateStoredPath::track(const std::filesystem::path& path) {
    try {
        registered_.push_back(std::make_unique<RegisteredTemporary>(path));
    } catch (const std::length_error& error) {
        throw CliError(failure(path, error.what()));
    }
    made_.push_back(path);
}

void PrivateStoredPath::makeFolder(const std::filesystem::path& folder) {
    track(folder);
    std::error_code error;
    if (!std::filesystem::create_directory(folder, error)) {
        throw CliError(failure(folder, error ? error.message() : "it exists already"));
    }
}

void PrivateStoredPath::writeFile(const std::filesystem::path& file, const std::string& bytes) {
    track(file);
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream << bytes;
    stream.close();
    if (!stream) throw CliError(failure(file, "cannot write it"));
}

void PrivateStoredPath::copyBundle(const std::filesystem::path& from, const std::filesystem::path& to) {
    makeFolder(to);
    std::error_code error;
    std::filesystem::recursive_directory_iterator entries(from, error);
    for (; !error && entries != std::filesystem::recursive_directory_iterator(); entries.increment(error)) {
        const std::filesystem::path relative = entries->path().lexically_relative(from);
        const std::filesystem::file_status status = entries->symlink_status();
        if (std::filesystem::is_directory(status)) {
            makeFolder(to / relative);
        } else if (std::filesystem::is_regular_file(status) &&
                   relative != std::filesystem::path("Contents") / "Resources" / kStoredPathFileName) {
            track(to / relative);
            // The module is linked, not copied: the loader names it by the path it was opened
            // with, from which the plug-in finds its bundle, and maps the original, which
            // stays on a file system that allows it (a temporary folder may be noexec).
            if (relative.parent_path() == std::filesystem::path("Contents") / "MacOS") {
                std::filesystem::create_symlink(std::filesystem::absolute(entries->path()), to / relative, error);
            } else {
                std::filesystem::copy_file(entries->path(), to / relative, error);
            }
            if (error) break;
        }
    }
    if (error) throw CliError(failure(to, "copying " + from.string() + ": " + error.message()));
}

}  // namespace kovira::host
