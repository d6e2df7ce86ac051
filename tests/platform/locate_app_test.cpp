// Where locateApp looks for the app, what it remembers and what it stores.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/locate_app.h"
#include "platform/stored_app_path.h"
#include "tests/platform/scripted_platform.h"
#include "tests/platform/temp_bundle.h"
#include "tests/support/file_text.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temporary_directory.h"

namespace kovira {
namespace {

using Messages = std::vector<std::string>;

class LocateApp : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = test::makeAppBundle(apps_.path(), "Kovira.app", test::genuineApp());
        executable_ = app_ / "Contents" / "MacOS" / "KoviraApp";
        notApp_ = apps_.path() / "Documents";
        std::filesystem::create_directories(notApp_);
    }

    std::filesystem::path storedFile() const { return resources_.path() / kStoredPathFileName; }
    std::string stored() const { return test::readFile(storedFile()); }
    AppLocation locate() { return locateApp(platform_, remembered_); }

    test::TemporaryDirectory resources_;
    test::TemporaryDirectory apps_;
    test::ScriptedPlatform platform_{resources_.path()};
    std::filesystem::path remembered_;
    std::filesystem::path app_;
    std::filesystem::path executable_;
    std::filesystem::path notApp_;
};

// What this shows: a valid stored path is used without any dialog, and appPath is the executable inside.
TEST_F(LocateApp, ValidStoredPathNeedsNoDialog) {
    test::writeFile(storedFile(), app_.native() + "\n");
    for (int start = 1; start <= 2; ++start) {
        const AppLocation location = locate();
        EXPECT_EQ(location.appPath, executable_) << "Start " << start;
        EXPECT_EQ(location.appVersion, 1) << "Start " << start;
    }
    EXPECT_EQ(platform_.storedFileReads, 1) << "the remembered path serves the second Start";
    EXPECT_EQ(platform_.chooserShown, 0);
    EXPECT_EQ(platform_.messages, Messages{});
    EXPECT_EQ(stored(), app_.native() + "\n") << "nothing is stored again";
}

// What this shows: the first choice of a valid bundle is validated, stored as the bundle path and returned.
TEST_F(LocateApp, FirstChoiceIsStored) {
    test::BundleParts parts = test::genuineApp();
    parts.versionText = "app: 2400000000\n";
    const std::filesystem::path newer = test::makeAppBundle(apps_.path(), "Newer.app", parts);
    platform_.choices = {newer};
    const AppLocation location = locate();
    EXPECT_EQ(location.appPath, newer / "Contents" / "MacOS" / "KoviraApp");
    EXPECT_EQ(location.appVersion, 2);
    EXPECT_EQ(platform_.chooserShown, 1);
    EXPECT_EQ(stored(), newer.native());
    EXPECT_EQ(platform_.messages, Messages{});
}

// What this shows: a cancel returns the marker without a message, and the next Start
// shows the chooser again without reading the stored file.
TEST_F(LocateApp, CancelThenChooserAgain) {
    AppLocation location = locate();
    EXPECT_EQ(location.appPath, kCancelMarker);
    EXPECT_EQ(location.appVersion, 0);
    EXPECT_FALSE(std::filesystem::exists(storedFile())) << "nothing is stored";

    test::writeFile(storedFile(), app_.native());  // appears only after the first read
    location = locate();
    EXPECT_EQ(location.appPath, kCancelMarker);
    EXPECT_EQ(platform_.chooserShown, 2);
    EXPECT_EQ(platform_.storedFileReads, 1);
    EXPECT_EQ(platform_.messages, Messages{});

    platform_.choices = {app_};
    location = locate();
    EXPECT_EQ(location.appPath, executable_);
    EXPECT_EQ(location.appVersion, 1);
}

// What this shows: an invalid choice gets its alert and an empty appPath, and the stored file keeps its content.
TEST_F(LocateApp, InvalidChoiceIsRefused) {
    test::writeFile(storedFile(), "/Old/Moved.app");
    platform_.choices = {notApp_};
    const AppLocation location = locate();
    EXPECT_EQ(location.appPath, "");
    EXPECT_EQ(location.appVersion, 0);
    EXPECT_EQ(platform_.messages, Messages{"Selected path is not valid Kovira app"});
    EXPECT_EQ(stored(), "/Old/Moved.app");

    // The refused choice is tried again, silently, before the chooser returns.
    platform_.choices = {app_};
    EXPECT_EQ(locate().appPath, executable_);
    EXPECT_EQ(platform_.chooserShown, 2);
    EXPECT_EQ(platform_.messages.size(), 1u);
    EXPECT_EQ(stored(), app_.native());
}

// What this shows: an app that moved away is silently replaced by a new choice.
TEST_F(LocateApp, MovedAppLeadsToTheChooser) {
    test::writeFile(storedFile(), app_.native());
    EXPECT_EQ(locate().appVersion, 1);
    const std::filesystem::path moved = apps_.path() / "Moved.app";
    std::filesystem::rename(app_, moved);
    platform_.choices = {moved};
    const AppLocation location = locate();
    EXPECT_EQ(location.appPath, moved / "Contents" / "MacOS" / "KoviraApp");
    EXPECT_EQ(platform_.messages, Messages{});
    EXPECT_EQ(stored(), moved.native());
}

// What this shows: an empty answer from the chooser is no app and no message.
TEST_F(LocateApp, EmptyChoiceIsNoApp) {
    platform_.choices = {std::filesystem::path()};
    const AppLocation location = locate();
    EXPECT_EQ(location.appPath, "");
    EXPECT_EQ(location.appVersion, 0);
    EXPECT_EQ(platform_.messages, Messages{});
}

// What this shows: through gPlatform in a program outside a plug-in bundle and without a
// terminal, the user is told the bundle is missing and the chooser cancels.
TEST(LocateAppThroughGlobalPlatform, OutsideABundleWithoutTerminal) {
    test::TemporaryDirectory workDir;
    const std::filesystem::path current = std::filesystem::current_path();
    std::filesystem::current_path(workDir.path());
    AppLocation location;
    std::string diagnostics;
    {
        test::StderrCapture capture;
        location = locateApp();
        diagnostics = capture.text();
    }
    std::filesystem::current_path(current);
    EXPECT_EQ(location.appPath, kCancelMarker);
    EXPECT_EQ(location.appVersion, 0);
    EXPECT_EQ(diagnostics, "Plugin bundle is not found!\n");
}

}  // namespace
}  // namespace kovira
