#include "platform/user_settings_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kovira/build_config.h"

namespace kovira {

namespace {

std::optional<std::filesystem::path> absoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> homeDir() {
    if (std::optional<std::filesystem::path> home = absoluteFromEnvironment("HOME")) {
        return home;
    }
    // A host started without HOME still has a user with a home.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> userSettingsDir() {
#if defined(__APPLE__)
    const std::optional<std::filesystem::path> home = homeDir();
    if (!home) {
        return std::nullopt;
    }
    return *home / "Library" / "Application Support" / kBundleIdentifier;
#else
    if (std::optional<std::filesystem::path> config = absoluteFromEnvironment("XDG_CONFIG_HOME")) {
        return *config / kBundleIdentifier;
    }
    const std::optional<std::filesystem::path> home = homeDir();
    if (!home) {
        return std::nullopt;
    }
    return *home / ".config" / kBundleIdentifier;
#endif
}

}  // namespace kovira
