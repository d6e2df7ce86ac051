// The file that remembers the chosen app bundle between host processes;
// Platform::readStoredAppPath and storeAppPath use it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>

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

// The place this system's platform layer uses.
StoredPathPlace defaultStoredPathPlace();

// The stored bundle path as a plug-in whose resources folder `resources` gives
// reads it from `place`; empty when there is none. `resources` is asked only
// when the bundle's copy is needed.
std::filesystem::path readStoredAppPathFrom(StoredPathPlace place,
                                            const std::function<std::filesystem::path()>& resources);

// The file a path stored now would go to first.
std::filesystem::path storedAppPathFile(StoredPathPlace place, const std::filesystem::path& resources);

}  // namespace kovira
