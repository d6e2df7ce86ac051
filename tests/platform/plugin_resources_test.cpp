// The Linux layer's own bundle, found from the module's path by its
// Info.plist's identifier, in a probe placed inside a bundle.
#include <gtest/gtest.h>

#include <string>

#include "kovira/build_config.h"
#include "platform/linux/linux_platform.h"
#include "tests/platform/temp_bundle.h"
#include "tests/support/file_text.h"
#include "tests/support/process_runner.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temporary_directory.h"

namespace kovira {
namespace {

const std::filesystem::path kProbe = KOVIRA_PLATFORM_PROBE;

class PluginResources : public ::testing::Test {
protected:
    // A copy of the probe placed where the plug-in module sits in its bundle.
    std::filesystem::path placeProbe(const std::filesystem::path& bundle, const std::string& identifier) {
        test::writeFile(bundle / "Contents" / "Info.plist", test::infoPlistWith("CFBundleIdentifier", identifier));
        const std::filesystem::path probe = bundle / "Contents" / "MacOS" / "KoviraPlugin";
        std::filesystem::create_directories(probe.parent_path());
        std::filesystem::copy_file(kProbe, probe);
        return probe;
    }

    test::TemporaryDirectory dir_;
};

// What this shows: inside its bundle the module finds Contents/Resources, absolute, and says so.
TEST_F(PluginResources, FoundFromTheModulesOwnPath) {
    const std::filesystem::path bundle = dir_.path() / "KoviraPlugin.plugin";
    const test::ProcessRun output = test::runProcess(placeProbe(bundle, kBundleIdentifier), {"resources"});
    const std::string resources = (bundle / "Contents" / "Resources").native();
    EXPECT_EQ(output.out, "[" + resources + "]\n");
    EXPECT_EQ(output.err, "Found resources directory: " + resources + "\n");
}

// What this shows: a module outside a bundle of the plug-in's identifier gets the message and no path.
TEST_F(PluginResources, NotFoundOutsideThePluginBundle) {
    const test::ProcessRun stranger =
        test::runProcess(placeProbe(dir_.path() / "Other.plugin", "com.example.other"), {"resources"});
    EXPECT_EQ(stranger.out, "[]\n");
    EXPECT_EQ(stranger.err, "Plugin bundle is not found!\n");

    LinuxPlatform platform;
    test::StderrCapture capture;
    EXPECT_EQ(platform.resourcesDir(), "") << "the test program is in no bundle";
    EXPECT_EQ(capture.text(), "Plugin bundle is not found!\n");
}

// What this shows: a resources path of 1024 bytes or more fails the conversion.
TEST_F(PluginResources, OverlongPathFailsTheConversion) {
    std::filesystem::path deep = dir_.path();
    while (deep.native().size() < 1010) {
        deep /= std::string(100, 'd');
    }
    const test::ProcessRun output =
        test::runProcess(placeProbe(deep / "KoviraPlugin.plugin", kBundleIdentifier), {"resources"});
    EXPECT_EQ(output.out, "[]\n");
    EXPECT_EQ(output.err, "Url to FS conversion failed\n");
}

}  // namespace
}  // namespace kovira
