// The file in the plug-in's resources that remembers the chosen app bundle
// between host processes; Platform::readStoredAppPath and storeAppPath use it.
#pragma once

namespace kovira {

inline constexpr char kStoredPathFileName[] = "kovira_gui_path.txt";

}  // namespace kovira
