// What the user sees of the plug-in's dialogs, the same on every platform.
#pragma once

#include <chrono>

namespace kovira {

inline constexpr char kChooserTitle[] = "Select Kovira app path";
// The terminal has no panel that shows what can be chosen: its prompt says it.
inline constexpr char kChooserTerminalHint[] =
    "the app's bundle folder, such as /Applications/Kovira.app, or the executable inside it; "
    "an empty line cancels";
inline constexpr char kWaitWindowTitle[] = "Kovira plugin";
inline constexpr char kWaitWindowLabel[] = "Awaiting data from Kovira app";
inline constexpr char kStopWaitingButton[] = "Stop waiting";
// The terminal's stand-in for the button.
inline constexpr char kStopWaitingPrompt[] = "Press Enter to stop waiting";
// The terminal's stand-in for an alert's button.
inline constexpr char kContinuePrompt[] = "Press Enter to continue";
inline constexpr char kInvalidAppMessage[] = "Selected path is not valid Kovira app";
inline constexpr char kPluginBundleNotFoundMessage[] = "Plugin bundle is not found!";
inline constexpr char kUrlConversionFailedMessage[] = "Url to FS conversion failed";
inline constexpr char kFoundResourcesPrefix[] = "Found resources directory: ";
// How often closeWaitWindow looks for the wait when it came first.
inline constexpr std::chrono::milliseconds kWaitPollInterval{100};

}  // namespace kovira
