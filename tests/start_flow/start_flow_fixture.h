// The Start selector as the host calls it on the real module, with the test
// app as the stored app: what each end-to-end test of the Start shares.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/simulator/host_simulator.h"
#include "host/simulator/plugin_module.h"
#include "hostapi/host_interface.h"
#include "platform/stored_app_path.h"
#include "platform/user_settings_dir.h"
#include "tests/support/build_paths.h"
#include "tests/support/plugin_bundle_copy.h"
#include "tests/support/process_probe.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/test_app_control.h"
#include "tests/support/watchdog.h"

namespace kovira::test {

namespace fs = std::filesystem;
using host::Descriptor;
using host::DescriptorItem;
using host::Document;
using host::HostOptions;
using host::HostSimulator;
using host::PluginModule;

constexpr int16 kHostsOwnResult = 0x1234;
constexpr VRect kNoRect{0, 0, 0, 0};
const std::uint32_t kStyleKey = fourCharCode("styL");
const std::uint32_t kStyleType = fourCharCode("KvSt");

// Rectangles compared as text, so that a failure shows both.
inline std::string text(const VRect& r) {
    return "{top " + std::to_string(r.top) + ", left " + std::to_string(r.left) + ", bottom " +
           std::to_string(r.bottom) + ", right " + std::to_string(r.right) + "}";
}

// A document whose every sample differs from its neighbours, in its own units.
inline Document gradientDocument(int16 mode, int32 depth, int width, int height, int extraPlanes = 0) {
    Document document(mode, depth, width, height, extraPlanes);
    const double top = depth == 8 ? 255.0 : depth == 16 ? 32768.0 : 1.0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int plane = 0; plane < document.planes(); ++plane) {
                const double fraction = 0.1 + 0.8 * ((x * 7 + y * 13 + plane * 29) % 97) / 97.0;
                document.setSample(x, y, plane, fraction * top);
            }
        }
    }
    return document;
}

struct ModeCase {
    const char* name;
    int16 mode;
    int32 depth;
};

struct StartOutcome {
    int16 result;
    std::string messages;  // everything the plug-in wrote to standard error
    Document document;
    // The request where the host reads it.
    VRect inRect;
    VRect outRect;
    VRect maskRect;
    int advanceStateCalls;
    std::optional<Descriptor> descriptor;
    std::vector<std::string> violations;
    std::vector<std::string> requests;  // each advanceState call as the host logged it
};

class StartFlowTest : public testing::Test {
protected:
    // The test app as the stored app, running `script` on its next start.
    TestAppBundle& useTestApp(const std::vector<std::string>& script,
                              const char* versionText = kOutFdVersionText) {
        TestAppOptions options;
        options.versionText = versionText;
        app_.emplace(TestAppBundle::copyTo(directory_.path(), options));
        app_->script(script);
        plugin_.storeAppPath(app_->bundlePath());
        return *app_;
    }

    fs::path reportPath() const { return directory_.path() / "report.txt"; }

    // In the bundle (Linux's first place) or in the user's folder (a Mac's only one).
    bool storedAnywhere() const {
        const std::optional<fs::path> user = userSettingsDir();
        return plugin_.storedAppPath().has_value() || (user && fs::exists(*user / kStoredPathFileName));
    }

    // One Start selector as the host calls it, on a module loaded afresh for this test.
    StartOutcome start(Document document, HostOptions options = {},
                       const std::function<void(FilterRecord&)>& prepare = {}) {
        Watchdog watchdog("the Start selector", std::chrono::seconds(60));
        if (!module_) {
            module_.emplace(plugin_.bundlePath());
        }
        HostSimulator host(std::move(document), std::move(options));
        if (prepare) {
            prepare(*host.filterRecord());
        }
        StderrCapture capture;
        const int16 result = host::callSelector(*module_, host, filterSelectorStart, kHostsOwnResult);
        if (result == noErr) {
            host.commitOutput();
        }
        host.checkBalance();
        const HostSimulator::Request request = host.request();
        std::vector<std::string> requests;
        for (const host::HostCall& call : host.calls()) {
            if (call.proc == "advanceState") {
                requests.push_back(call.detail);
            }
        }
        return StartOutcome{result,      capture.text(), host.document(),
                            request.in,  request.out,    request.mask,
                            host.callCount("advanceState"), host.currentDescriptor(), host.violations(),
                            std::move(requests)};
    }

    void TearDown() override {
        EXPECT_EQ(before_.leftovers(), "") << "the Start left something behind";
    }

    ResourceSnapshot before_;
    TemporaryDirectory directory_;
    PluginBundleCopy plugin_{directory_.path(), kDialogPluginBundleDir};
    std::optional<TestAppBundle> app_;
    std::optional<PluginModule> module_;
};

}  // namespace kovira::test
