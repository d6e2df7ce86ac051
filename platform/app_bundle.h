// What makes an app bundle the genuine Kovira app, and which status interface
// it speaks. The bundle services of each platform only find the files; the
// decisions are made here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>

namespace kovira {

inline constexpr char kAppMarkerResource[] = "KOVIRA_APP";
inline constexpr char kVersionResource[] = "version.txt";
// Apps whose version number is above this one take the status pipe as --outfd.
inline constexpr std::uint64_t kOutFdAppVersionNumber = 2308120748;
// A version file is a few short lines; this leaves room for thousands of
// them, and a larger file is not read at all.
inline constexpr std::size_t kMaxVersionFileBytes = 1 << 20;
// Bundle URLs become paths in buffers of this size; longer paths fail the conversion.
inline constexpr std::size_t kPathBufferSize = 1024;

// Whether the path would fit a conversion buffer, terminating zero included.
bool fitsPathBuffer(const std::filesystem::path& path);

// True when the file begins with the app marker; otherwise the reason on
// standard error. Only a regular file is read, and only its first bytes.
bool hasAppMarker(const std::filesystem::path& markerFile);

// The number of the first "app" entry of a version.txt stream, 0 when there is
// none. Out-of-range numbers saturate rather than overflow: the file is outside input.
std::int64_t readAppVersionNumber(std::istream& versionText);

// What the bundle services found in a bundle; each is absent when not found
// or when its path did not fit a conversion buffer.
struct AppBundlePaths {
    std::optional<std::filesystem::path> markerResource;
    std::optional<std::filesystem::path> executable;
    std::optional<std::filesystem::path> versionResource;
};

// appVersion 0, 1 or 2; executablePath is written only for a genuine app.
std::int32_t appVersionOfBundle(const AppBundlePaths& found, std::filesystem::path& executablePath);

}  // namespace kovira
