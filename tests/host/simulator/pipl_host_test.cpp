// The real module driven by a host that honours its PiPL: the filter is not
// called where its menu item would be disabled, outData starts as the
// unwritten-data pattern, and a build that leaves a row unwritten is caught.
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

Document gradient(std::int16_t mode, std::int32_t depth, int width, int height, int extraPlanes = 0) {
    Document document(mode, depth, width, height, extraPlanes);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int plane = 0; plane < document.planes(); ++plane) {
                document.setSample(x, y, plane, 20 + 9 * x + 13 * y + 31 * plane);
            }
        }
    }
    return document;
}

struct FilterRun {
    int16 result = 0;
    std::optional<std::string> unavailable;  // FilterUnavailable's text
    int pluginMainCalls = 0;
    Document document{plugInModeRGBColor, 8, 1, 1};
    std::vector<std::string> violations;
    std::string messages;  // what the plug-in wrote to standard error
};

class PiplHostTest : public ::testing::Test {
protected:
    // A private copy of `built` whose stored app is a test app that changes nothing.
    void useBundle(const fs::path& built) {
        plugin_.emplace(directory_.path() / "plugin", built);
        app_.emplace(test::TestAppBundle::copyTo(directory_.path()));
        app_->script({"map", "status 1", "status n"});
        plugin_->storeAppPath(app_->bundlePath());
    }

    FilterRun run(Document document, HostOptions options = {}) {
        test::Watchdog watchdog("a filter run", std::chrono::seconds(60));
        if (!module_) module_.emplace(plugin_->bundlePath());
        FilterRun outcome;
        HostSimulator host(std::move(document), std::move(options));
        test::StderrCapture capture;
        try {
            outcome.result = runFilter(*module_, host);
        } catch (const FilterUnavailable& error) {
            outcome.unavailable = error.what();
        }
        outcome.pluginMainCalls = host.callCount("PluginMain");
        outcome.document = host.document();
        outcome.violations = host.violations();
        outcome.messages = capture.text();
        return outcome;
    }

    void TearDown() override { EXPECT_EQ(before_.leftovers(), "") << "the run left something behind"; }

    test::ResourceSnapshot before_;
    test::TemporaryDirectory directory_;
    std::optional<test::PluginBundleCopy> plugin_;
    std::optional<test::TestAppBundle> app_;
    std::optional<PluginModule> module_;
};

// What this shows: for a mode the PiPL does not enable, the host never calls
// PluginMain (About excepted); a host that ignores the PiPL reaches the
// plug-in, which refuses the mode itself, as it does a mode the PiPL enables
// by depth alone but the plug-in cannot filter.
TEST_F(PiplHostTest, DisabledModesNeverReachThePlugin) {
    useBundle(test::kPluginBundleDir);
    const FilterRun indexed = run(gradient(plugInModeIndexedColor, 8, 4, 3));
    EXPECT_EQ(indexed.unavailable, "Kovira Retouch is not available for IndexedColorMode documents at 8 bits");
    EXPECT_EQ(indexed.pluginMainCalls, 0);

    const FilterRun multichannel = run(gradient(plugInModeDeepMultichannel, 16, 4, 3));
    EXPECT_EQ(multichannel.unavailable,
              "Kovira Retouch is not available for DeepMultichannelMode documents at 16 bits");
    EXPECT_EQ(multichannel.pluginMainCalls, 0);

    const Document gray32Document = gradient(plugInModeGray32, 32, 4, 3);
    const FilterRun gray32 = run(gray32Document);
    EXPECT_FALSE(gray32.unavailable.has_value());
    EXPECT_EQ(gray32.result, -1);
    EXPECT_NE(gray32.messages.find("Unsupported color mode\n"), std::string::npos) << gray32.messages;
    EXPECT_EQ(gray32.document, gray32Document);

    const FilterRun ignored = run(gradient(plugInModeIndexedColor, 8, 4, 3), {.ignorePipl = true});
    EXPECT_FALSE(ignored.unavailable.has_value());
    EXPECT_EQ(ignored.result, -1) << "the plug-in's own refusal";

    HostSimulator host(gradient(plugInModeIndexedColor, 8, 4, 3));
    test::StderrCapture capture;
    callSelector(*module_, host, filterSelectorAbout);
    EXPECT_EQ(host.callCount("PluginMain"), 1) << "About is offered whatever the document";
}

// What this shows: the plug-in writes every sample of outData, so that with
// the source not copied the document comes back exactly (the app changes
// nothing) with no row left at the host's fill; in every filter case.
TEST_F(PiplHostTest, EveryRowOfOutDataIsWritten) {
    useBundle(test::kPluginBundleDir);
    struct Case {
        const char* name;
        Document document;
        HostOptions options;
    } cases[] = {
        {"flat", gradient(plugInModeRGBColor, 8, 6, 5), {}},
        {"flat, 16 bits, padded rows", gradient(plugInModeRGB48, 16, 6, 5), {.rowPadding = 3}},
        {"selection", gradient(plugInModeGrayScale, 8, 6, 5), {.filterRect = VRect{1, 1, 4, 5}}},
        {"editable transparency", gradient(plugInModeRGBColor, 8, 6, 5, 1), {}},
        {"protected transparency with a selection", gradient(plugInModeLabColor, 8, 6, 5, 1),
         {.filterRect = VRect{0, 2, 5, 6}, .protectedTransparency = true}},
    };
    for (Case& c : cases) {
        const Document before = c.document;
        const FilterRun result = run(std::move(c.document), c.options);
        ASSERT_FALSE(result.unavailable) << c.name << ": " << *result.unavailable;
        EXPECT_EQ(result.result, 0) << c.name;
        EXPECT_EQ(result.violations, std::vector<std::string>{}) << c.name;
        if (before.imageMode() == plugInModeRGBColor || before.imageMode() == plugInModeGrayScale) {
            EXPECT_EQ(result.document, before) << c.name << ": an unchanged image comes back unchanged";
        }
    }
}

// What this shows: a build of the plug-in that leaves one row of outData as
// the host handed it is caught: the row holds the host's fill, and the host
// reports it. A host that copied the source first would have hidden it.
TEST_F(PiplHostTest, ARowLeftUnwrittenShowsTheHostsFill) {
    useBundle(KOVIRA_ROW_GAP_PLUGIN_BUNDLE_DIR);
    const Document before = gradient(plugInModeRGBColor, 8, 6, 5);
    const FilterRun caught = run(before);
    EXPECT_EQ(caught.result, 0);
    ASSERT_EQ(caught.violations.size(), 1u);
    EXPECT_EQ(caught.violations[0],
              "1 row(s) of outData never written (document rows 2): the host did not copy the source there, so "
              "the document shows its fill");
    for (int y = 0; y < before.height(); ++y) {
        int differing = 0;
        for (int x = 0; x < before.width(); ++x) {
            for (int plane = 0; plane < 3; ++plane) {
                differing += caught.document.sample(x, y, plane) != before.sample(x, y, plane) ? 1 : 0;
            }
        }
        if (y == 2) {
            EXPECT_GT(differing, 9) << "row 2 shows the fill";
        } else {
            EXPECT_EQ(differing, 0) << "row " << y;
        }
    }

    const FilterRun hidden = run(before, {.ignorePipl = true});
    EXPECT_EQ(hidden.result, 0);
    EXPECT_EQ(hidden.violations, std::vector<std::string>{});
    EXPECT_EQ(hidden.document, before) << "a copied source hides the unwritten row";
}

// What this shows: the PiPL's largest size is enforced before PluginMain:
// one pixel more in either direction is refused, the size itself is run.
TEST_F(PiplHostTest, DocumentsLargerThanThePiplAllowsAreRefused) {
    useBundle(test::kPluginBundleDir);
    test::BundlePipl(plugin_->bundlePath()).setMaxSize(4, 6);
    const std::string refusal = "Kovira Retouch is not available for documents larger than 6 x 4 pixels";
    const FilterRun wider = run(gradient(plugInModeRGBColor, 8, 7, 4));
    EXPECT_EQ(wider.unavailable, refusal);
    EXPECT_EQ(wider.pluginMainCalls, 0);
    const FilterRun taller = run(gradient(plugInModeRGBColor, 8, 6, 5));
    EXPECT_EQ(taller.unavailable, refusal);
    const FilterRun fits = run(gradient(plugInModeRGBColor, 8, 6, 4));
    EXPECT_FALSE(fits.unavailable);
    EXPECT_EQ(fits.result, 0);
    EXPECT_GT(fits.pluginMainCalls, 0);
}

// What this shows: the filter case picked for the document decides: a case
// the PiPL cannot filter disables the filter for that document only.
TEST_F(PiplHostTest, CasesThatCannotFilterDisableTheFilter) {
    useBundle(test::kPluginBundleDir);
    const int protectedTransparency = static_cast<int>(FilterCase::protectedTransparency);
    test::BundlePipl(plugin_->bundlePath()).setFilterCase(protectedTransparency, {0, 0, 1});
    const FilterRun locked = run(gradient(plugInModeRGBColor, 8, 4, 3, 1), {.protectedTransparency = true});
    EXPECT_EQ(locked.unavailable, "Kovira Retouch is not available for a layer with protected transparency");
    EXPECT_EQ(locked.pluginMainCalls, 0);
    const FilterRun lockedWithSelection =
        run(gradient(plugInModeRGBColor, 8, 4, 3, 1), {.filterRect = VRect{0, 0, 2, 2}, .protectedTransparency = true});
    EXPECT_FALSE(lockedWithSelection.unavailable) << "another case";
    const FilterRun editable = run(gradient(plugInModeRGBColor, 8, 4, 3, 1));
    EXPECT_FALSE(editable.unavailable);
    EXPECT_EQ(editable.result, 0);
}

// What this shows: handling other than straight data for a layer is not
// simulated, and says so rather than handing over straight data silently.
TEST_F(PiplHostTest, MattedLayersAreNotSimulated) {
    useBundle(test::kPluginBundleDir);
    test::BundlePipl(plugin_->bundlePath()).setFilterCase(static_cast<int>(FilterCase::editableTransparency), {2, 1, 1});
    module_.emplace(plugin_->bundlePath());
    HostSimulator layer(gradient(plugInModeRGBColor, 8, 4, 3, 1));
    try {
        callSelector(*module_, layer, filterSelectorParameters);
        ADD_FAILURE() << "a matted layer was handed over";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "the simulated host hands a layer with editable transparency over as straight "
                                   "data only; its PiPL asks for other handling");
    }
    EXPECT_EQ(layer.callCount("PluginMain"), 0);
}

// What this shows: which of the seven cases each document is.
TEST(FilterCaseTest, PicksTheCaseOfTheDocument) {
    const auto traits = [](bool selection, Transparency transparency) {
        return DocumentTraits{plugInModeRGBColor, 8, 4, 4, selection, transparency};
    };
    EXPECT_EQ(filterCaseFor(traits(false, Transparency::none)), FilterCase::flatImage);
    EXPECT_EQ(filterCaseFor(traits(true, Transparency::none)), FilterCase::flatWithSelection);
    EXPECT_EQ(filterCaseFor(traits(false, Transparency::editable)), FilterCase::editableTransparency);
    EXPECT_EQ(filterCaseFor(traits(true, Transparency::editable)), FilterCase::editableTransparencyWithSelection);
    EXPECT_EQ(filterCaseFor(traits(false, Transparency::locked)), FilterCase::protectedTransparency);
    EXPECT_EQ(filterCaseFor(traits(true, Transparency::locked)), FilterCase::protectedTransparencyWithSelection);
}

// What this shows: the mode flags and the enable expression must both allow
// the mode; a PiPL without cases is the host's defaults (the source copied).
TEST(FilterCaseTest, FlagsAndExpressionBothDecide) {
    Pipl pipl;
    pipl.name = "Test...";
    pipl.modeFlags = 0x1000;  // RGB
    const DocumentTraits rgb{plugInModeRGBColor, 8, 4, 4, false, Transparency::none};
    const DocumentTraits rgb48{plugInModeRGB48, 16, 4, 4, false, Transparency::none};
    const DocumentTraits gray{plugInModeGrayScale, 8, 4, 4, false, Transparency::none};
    EXPECT_FALSE(unavailableFor(pipl, rgb));
    EXPECT_FALSE(unavailableFor(pipl, rgb48)) << "a deep mode is covered by its 8-bit mode's flag";
    EXPECT_TRUE(unavailableFor(pipl, gray));
    pipl.enableExpression = "PSHOP_ImageDepth == 16";
    EXPECT_TRUE(unavailableFor(pipl, rgb));
    EXPECT_FALSE(unavailableFor(pipl, rgb48));
    pipl.enableExpression = "true";
    EXPECT_TRUE(unavailableFor(pipl, gray)) << "the flags still exclude gray";
    EXPECT_EQ(filterCaseInfo(pipl, FilterCase::flatImage), FilterCaseInfo{});
    EXPECT_FALSE(filterCaseInfo(pipl, FilterCase::flatImage).dontCopySourceToDestination);
}

}  // namespace
}  // namespace kovira::host
