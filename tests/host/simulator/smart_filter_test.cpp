// The real module as a smart filter: applied once, rendered again when the
// smart object's content changes, its settings opened; the test app, a real
// process, swaps red and blue and reports how it was started.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/simulator/document.h"
#include "host/simulator/filter_availability.h"
#include "host/simulator/host_simulator.h"
#include "host/simulator/plugin_module.h"
#include "host/simulator/smart_filter.h"
#include "hostapi/host_interface.h"
#include "tests/host/pipl_fixture.h"
#include "tests/support/build_paths.h"
#include "tests/support/plugin_bundle_copy.h"
#include "tests/support/process_probe.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/test_app_control.h"
#include "tests/support/watchdog.h"

namespace kovira::host {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;

const std::uint32_t kStyleKey = fourCharCode("styL");
const std::uint32_t kStyleType = fourCharCode("KvSt");

Descriptor styleDescriptor(const char (&style)[5]) { return {{kStyleKey, kStyleType, fourCharCode(style)}}; }

// A document of RGB samples that differ from their neighbours; `seed` makes another.
Document content(int seed) {
    Document document(plugInModeRGBColor, 8, 7, 5);
    for (int y = 0; y < document.height(); ++y) {
        for (int x = 0; x < document.width(); ++x) {
            for (int plane = 0; plane < 3; ++plane) {
                document.setSample(x, y, plane, (seed * 41 + x * 23 + y * 11 + plane * 67) % 256);
            }
        }
    }
    return document;
}

Document swapped(const Document& original) {
    Document result = original;
    for (int y = 0; y < original.height(); ++y) {
        for (int x = 0; x < original.width(); ++x) {
            result.setSample(x, y, 0, original.sample(x, y, 2));
            result.setSample(x, y, 2, original.sample(x, y, 0));
        }
    }
    return result;
}

class SmartFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        plugin_.emplace(directory_.path() / "plugin", test::kPluginBundleDir);
        app_.emplace(test::TestAppBundle::copyTo(directory_.path()));
        plugin_->storeAppPath(app_->bundlePath());
    }

    // The app swaps red and blue and answers `style` when it is asked for one.
    void appAnswers(char style) {
        app_->script({"report " + reportPath().string(), "map", "swap-red-blue", "status 1",
                      std::string("status ") + style});
    }
    fs::path reportPath() const { return directory_.path() / "report.txt"; }
    // The style words the app was started with: none, or "--silent" and the style.
    std::vector<std::string> silentWords() const {
        const std::vector<std::string> argv = test::TestAppReport::read(reportPath()).argv;
        std::vector<std::string> words;
        for (std::size_t i = 0; i < argv.size(); ++i) {
            if (argv[i] == "--silent" && i + 1 < argv.size()) {
                words = {argv[i], argv[i + 1]};
            }
        }
        return words;
    }
    const PluginModule& module() {
        if (!module_) module_.emplace(plugin_->bundlePath());
        return *module_;
    }

    void TearDown() override { EXPECT_EQ(before_.leftovers(), "") << "the runs left something behind"; }

    test::ResourceSnapshot before_;
    test::TemporaryDirectory directory_;
    std::optional<test::PluginBundleCopy> plugin_;
    std::optional<test::TestAppBundle> app_;
    std::optional<PluginModule> module_;
};

// What this shows: the first application opens the app without a style and
// keeps the one the user chose; a re-render on changed content runs the app
// silently with it and renders what a direct replay renders, keeping the
// settings; opening the settings shows the app again and keeps the new choice,
// which the next re-render uses.
TEST_F(SmartFilterTest, ApplyRerenderAndOpenTheSettings) {
    test::Watchdog watchdog("the smart filter's runs", std::chrono::seconds(60));
    test::StderrCapture capture;
    SmartFilter smart(module(), HostOptions{});

    appAnswers('f');
    const SmartFilterStep applied = smart.apply(content(1));
    ASSERT_EQ(applied.result, noErr) << capture.text();
    EXPECT_THAT(applied.violations, IsEmpty());
    EXPECT_THAT(silentWords(), IsEmpty()) << "a first application asks the user";
    EXPECT_EQ(smart.settings(), styleDescriptor("KVRf"));
    EXPECT_EQ(smart.rendered(), swapped(content(1)));

    const SmartFilterStep rerendered = smart.rerender(content(2));
    ASSERT_EQ(rerendered.result, noErr) << capture.text();
    EXPECT_THAT(rerendered.violations, IsEmpty());
    EXPECT_THAT(silentWords(), ElementsAre("--silent", "fashion"));
    EXPECT_EQ(smart.settings(), styleDescriptor("KVRf"));
    ASSERT_TRUE(smart.rendered().has_value());
    const Document rerender = *smart.rendered();
    {
        HostSimulator direct(content(2),
                             HostOptions{.playInfo = plugInDialogDontDisplay, .descriptor = styleDescriptor("KVRf")});
        ASSERT_EQ(runFilter(module(), direct), noErr);
        EXPECT_EQ(rerender, direct.document()) << "a re-render is a replay";
    }
    EXPECT_EQ(rerender, swapped(content(2)));

    appAnswers('n');
    const SmartFilterStep opened = smart.openSettings(content(2));
    ASSERT_EQ(opened.result, noErr) << capture.text();
    EXPECT_THAT(silentWords(), IsEmpty()) << "the settings show the app's own choice";
    EXPECT_EQ(smart.settings(), styleDescriptor("KVRn"));

    ASSERT_EQ(smart.rerender(content(3)).result, noErr) << capture.text();
    EXPECT_THAT(silentWords(), ElementsAre("--silent", "natural"));
    EXPECT_EQ(smart.rendered(), swapped(content(3)));
}

// What this shows: a cancelled first application keeps no settings, so the
// next re-render asks the user again rather than replaying a style nobody chose.
TEST_F(SmartFilterTest, CancelledApplicationKeepsNothing) {
    test::StderrCapture capture;
    SmartFilter smart(module(), HostOptions{});
    app_->script({"report " + reportPath().string(), "map", "status 0"});
    EXPECT_EQ(smart.apply(content(1)).result, userCanceledErr);
    EXPECT_EQ(smart.settings(), std::nullopt);
    EXPECT_EQ(smart.rendered(), std::nullopt);
    appAnswers('n');
    ASSERT_EQ(smart.rerender(content(2)).result, noErr) << capture.text();
    EXPECT_THAT(silentWords(), IsEmpty());
}

// What this shows: without filter-layer support in its PiPL the filter cannot
// be a smart filter, unless the host ignores the PiPL.
TEST_F(SmartFilterTest, NeedsFilterLayerSupport) {
    const test::BundlePipl pipl(plugin_->bundlePath());
    pipl.patchResourceProperty("flly", test::Bytes{0});
    pipl.editJson([](nlohmann::json& entry) { entry["FilterLayerSupport"] = false; });
    try {
        SmartFilter smart(module(), HostOptions{});
        ADD_FAILURE() << "a filter without filter-layer support became a smart filter";
    } catch (const FilterUnavailable& error) {
        EXPECT_STREQ(error.what(), "Kovira Retouch cannot be a smart filter: its PiPL declares no filter-layer support");
    }
    EXPECT_NO_THROW(SmartFilter(module(), HostOptions{.ignorePipl = true}));
}

}  // namespace
}  // namespace kovira::host
