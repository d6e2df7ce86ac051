// The marker test, the version file and the validation of a found bundle.
#include "platform/app_bundle.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "kovira/build_config.h"
#include "platform/line_trim.h"
#include "posix/regular_file.h"

namespace kovira {

bool fitsPathBuffer(const std::filesystem::path& path) {
    return path.native().size() < kPathBufferSize;
}

namespace {

std::string readProblemText(const FileRead& read) {
    switch (read.problem) {
    case FileReadProblem::isDirectory:
        return "it is a directory";
    case FileReadProblem::notRegularFile:
        return "not a regular file";
    case FileReadProblem::tooLarge:
        return "too large";
    default:
        return std::strerror(read.error);
    }
}

}  // namespace

bool hasAppMarker(const std::filesystem::path& markerFile) {
    // The rest of the file is never read, however long it is.
    const FileRead read = readRegularFileStart(markerFile, kAppMarkerLength);
    if (!read.ok()) {
        std::cerr << "Cannot read the app marker " << markerFile.native() << ": " << readProblemText(read) << std::endl;
        return false;
    }
    if (read.bytes.size() < kAppMarkerLength) {
        std::cerr << "The app marker " << markerFile.native() << " is shorter than " << kAppMarkerLength << " bytes"
                  << std::endl;
        return false;
    }
    return std::equal(read.bytes.begin(), read.bytes.end(), kAppMarker);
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
    // One that cannot be read, is not a regular file or is too large reads as empty.
    FileRead read = readRegularFile(*found.versionResource, kMaxVersionFileBytes);
    std::istringstream versionText(read.ok() ? std::move(read.bytes) : std::string());
    const auto versionNumber = static_cast<std::uint64_t>(readAppVersionNumber(versionText));
    return versionNumber > kOutFdAppVersionNumber ? 2 : 1;
}

}  // namespace kovira
