// One Start selector through the real module, the simulated host and the test
// app, and everything a fault case checks afterwards.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/simulator/document.h"
#include "host/simulator/host_simulator.h"
#include "host/simulator/plugin_module.h"
#include "tests/support/plugin_bundle_copy.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/test_app_control.h"

namespace kovira::test {

// A small RGB document whose samples all differ from their inverse.
host::Document faultDocument();

struct StartResult {
    int16 result = 0;
    std::string messages;           // what the host's standard error received
    host::Document document{plugInModeRGBColor, 8, 1, 1};  // after the host committed a successful output
    bool unchanged = false;         // the document equals the one the host started with
    std::optional<host::Descriptor> descriptor;
    std::vector<std::string> violations;  // the simulator's, after checkBalance
    std::string leftovers;          // ResourceSnapshot: children, descriptors, shm names
};

// The test app speaking the --outfd form.
TestAppOptions outFdApp();

// A private plug-in bundle and a private test app, one fresh module per Start.
class StartProbe {
public:
    // The test app speaking the --outfd form.
    StartProbe();
    explicit StartProbe(const TestAppOptions& appOptions);
    // With the module of the plug-in bundle `pluginBundle` instead of the product's.
    StartProbe(const TestAppOptions& appOptions, const std::filesystem::path& pluginBundle);

    const TemporaryDirectory& directory() const { return directory_; }
    const PluginBundleCopy& plugin() const { return plugin_; }
    const TestAppBundle& app() const { return app_; }
    std::filesystem::path reportPath() const { return directory_.path() / "report.txt"; }

    // What runs beside the Start on a thread of its own; `startEnded` turns
    // true when the selector has returned, and the Start's checks wait for it.
    using During = std::function<void(const std::atomic<bool>& startEnded)>;

    // Runs the Start under a watchdog with the app running `script`.
    StartResult start(const std::vector<std::string>& script, host::HostOptions options = {},
                      const During& during = {}, host::Document document = faultDocument());
    // The path the host loads the bundle by (a relative one, say); the copy's own unless set.
    std::optional<std::filesystem::path> loadFrom;
    // Between the host's setup and the Start: the test acting as the host on its FilterRecord.
    std::function<void(FilterRecord*)> beforeStart;
    // Right after the selector has returned, before anything is checked.
    std::function<void()> afterStart;

private:
    TemporaryDirectory directory_;
    PluginBundleCopy plugin_;
    TestAppBundle app_;
};

// `text` with every `from` replaced by `to`, as scripts name their files.
std::string replaced(std::string text, const std::string& from, const std::string& to);
// The lines of what standard error received, without their line ends.
std::vector<std::string> lines(const std::string& text);

// The pid an app's "pid <path>" action wrote; none before it has.
std::optional<pid_t> pidFrom(const std::filesystem::path& file);

// The document with every colour sample (not transparency) replaced by colour(sample).
host::Document withColours(const host::Document& original, const std::function<double(double)>& colour);
// The document each script leaves: the original, or every colour sample inverted.
host::Document invertedColours(const host::Document& original);

}  // namespace kovira::test
