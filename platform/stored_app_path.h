// The file that remembers the chosen app bundle between host processes;
// Platform::readStoredAppPath and storeAppPath use it.
#pragma once

#include <cstddef>

namespace kovira {

inline constexpr char kStoredPathFileName[] = "kovira_gui_path.txt";
// One path and perhaps a line end; a larger file is damaged and not read.
inline constexpr std::size_t kMaxStoredPathFileBytes = 64 * 1024;

// Where each platform keeps the file, and the order it is read back in.
enum class StoredPathPlace {
    // In the plug-in bundle's resources, or in the user's settings folder
    // where the bundle cannot be written; read from the one storeAppPath
    // would write, then the other.
    bundleFirst,
    // Only in the user's settings folder, so that a signed bundle stays
    // sealed; read from there, then from a copy in the bundle's resources
    // (left by an earlier version or placed by an installer).
    userFolder,
};

}  // namespace kovira
