// The Linux platform inside the real plug-in module, loaded by the simulated
// host from a copy of the plug-in bundle of its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/simulator/document.h"
#include "host/simulator/host_simulator.h"
#include "host/simulator/plugin_module.h"
#include "platform/stored_app_path.h"
#include "tests/support/build_paths.h"
#include "tests/support/file_text.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temporary_directory.h"

namespace kovira {
namespace {

class RealModule : public ::testing::Test {
protected:
    void SetUp() override {
        // A copy, so the build's own bundle and its stored file stay untouched by this test.
        bundle_ = dir_.path() / "KoviraPlugin.plugin";
        const std::filesystem::path source = test::kPluginBundleDir;
        std::filesystem::create_directories(bundle_ / "Contents" / "MacOS");
        std::filesystem::create_directories(bundle_ / "Contents" / "Resources");
        std::filesystem::copy_file(source / "Contents" / "Info.plist", bundle_ / "Contents" / "Info.plist");
        std::filesystem::copy_file(source / "Contents" / "MacOS" / "KoviraPlugin",
                                   bundle_ / "Contents" / "MacOS" / "KoviraPlugin");
        // The host lists no bundle without its PiPL.
        for (const char* description : {"KoviraPlugin.rsrc", "PiPLs.json"}) {
            std::filesystem::copy_file(source / "Contents" / "Resources" / description, resources() / description);
        }
        plugin_ = std::make_unique<host::PluginModule>(bundle_);
    }

    std::filesystem::path resources() const { return bundle_ / "Contents" / "Resources"; }

    // One Start with its standard error.
    int16 start(std::string& diagnostics) {
        host::HostSimulator host(host::Document(plugInModeRGBColor, 8, 4, 3));
        test::StderrCapture capture;
        const int16 result = host::callSelector(*plugin_, host, filterSelectorStart);
        diagnostics = capture.text();
        return result;
    }

    test::TemporaryDirectory dir_;
    std::filesystem::path bundle_;
    std::unique_ptr<host::PluginModule> plugin_;
};

// What this shows: the module finds its own resources, reads the stored file once, and
// without a terminal the chooser cancels; the next Start does not read the file again.
TEST_F(RealModule, FindsItsResourcesAndRemembersTheCancel) {
    test::writeFile(resources() / kStoredPathFileName, (dir_.path() / "NotAnApp").native());
    std::string diagnostics;
    EXPECT_EQ(start(diagnostics), userCanceledErr);
    EXPECT_EQ(diagnostics, "Found resources directory: " + resources().native() + "\n");

    EXPECT_EQ(start(diagnostics), userCanceledErr);
    EXPECT_EQ(diagnostics, "") << "the remembered cancel, not the stored file";
    EXPECT_EQ(test::readFile(resources() / kStoredPathFileName), (dir_.path() / "NotAnApp").native());
}

}  // namespace
}  // namespace kovira
