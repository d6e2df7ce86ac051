// Where the build put what the tests drive.
#pragma once

namespace kovira::test {

inline constexpr char kBuildDir[] = KOVIRA_BUILD_DIR;
inline constexpr char kSourceDir[] = KOVIRA_SOURCE_DIR;
inline constexpr char kPluginBundleDir[] = KOVIRA_PLUGIN_BUNDLE_DIR;
// The module whose chooser, alerts and wait window a test answers on a
// terminal: the product's on Linux, a build with the terminal's on a Mac.
inline constexpr char kDialogPluginBundleDir[] = KOVIRA_DIALOG_PLUGIN_BUNDLE_DIR;
inline constexpr char kTestAppBundleDir[] = KOVIRA_TEST_APP_BUNDLE_DIR;
inline constexpr char kReferenceAppBundleDir[] = KOVIRA_REFERENCE_APP_BUNDLE_DIR;
inline constexpr char kHostExecutable[] = KOVIRA_HOST_EXECUTABLE;

}  // namespace kovira::test
