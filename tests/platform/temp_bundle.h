// App bundles laid out as the Linux platform reads them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kovira::test {

// An Info.plist whose top-level dictionary holds the one string entry, as XML
// text or in the binary form (made by libplist).
std::string infoPlistWith(const std::string& key, const std::string& value);
std::string binaryInfoPlistWith(const std::string& key, const std::string& value);

// <parent>/<name> with Contents/Info.plist naming `executable`, that executable
// (a shell script, mode 0755), and KOVIRA_APP holding `marker`. Parts given as
// none are left out.
struct BundleParts {
    std::optional<std::string> marker;  // the build's app marker when not changed
    std::optional<std::string> executable = "KoviraApp";
    std::optional<std::string> versionText;
    bool binaryInfoPlist = false;
};
std::filesystem::path makeAppBundle(const std::filesystem::path& parent, const std::string& name,
                                    BundleParts parts);
// BundleParts with the build's marker.
BundleParts genuineApp();

}  // namespace kovira::test
