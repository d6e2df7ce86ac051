// The marker test, the version file and the validation of a found bundle.
#include "platform/app_bundle.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "kovira/build_config.h"
#include "platform/line_trim.h"

namespace kovira {

bool fitsPathBuffer(const std::filesystem::path& path) {
    return path.native().size() < kPathBufferSize;
}

bool hasAppMarker(const std::filesystem::path& markerFile) {
    try {
        std::ifstream file;
        file.exceptions(std::ios::failbit | std::ios::badbit);
        file.open(markerFile, std::ios::binary);
        std::array<char, kAppMarkerLength> marker{};
        file.read(marker.data(), marker.size());
        return std::equal(marker.begin(), marker.end(), kAppMarker);
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::endl;
        return false;
    }
}

std::int64_t readAppVersionNumber(std::istream& versionText) {
    std::string line;
    while (std::getline(versionText, line)) {
        trimTrailingSpace(line);
        if (line.empty()) {
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            // No line end: the next diagnostic or the app's own output follows on the same line.
            std::cerr << "Error parsing line: " << line << std::flush;
            continue;
        }
        if (std::string_view(line).substr(0, colon) != "app") {
            continue;
        }
        const std::string value(withoutLeadingSpace(std::string_view(line).substr(colon + 1)));
        // strtoll reads what atoll reads but clamps to the range instead of overflowing.
        return std::strtoll(value.c_str(), nullptr, 10);
    }
    return 0;
}

std::int32_t appVersionOfBundle(const AppBundlePaths& found, std::filesystem::path& executablePath) {
    if (!found.markerResource || !hasAppMarker(*found.markerResource) || !found.executable) {
        return 0;
    }
    executablePath = *found.executable;
    if (!found.versionResource) {
        return 1;
    }
    std::ifstream versionText(*found.versionResource, std::ios::binary);
    const auto versionNumber = static_cast<std::uint64_t>(readAppVersionNumber(versionText));
    return versionNumber > kOutFdAppVersionNumber ? 2 : 1;
}

}  // namespace kovira
