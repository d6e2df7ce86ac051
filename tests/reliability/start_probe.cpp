/*
 * Runs the plug-in's Start selector in a simulated host against a scripted test app, and gathers
 * what a test can judge it by: result, messages, document, violations and leftover resources. The
 * constructors set up a plug-in and an app in the probe's directory and store the app's path for
 * the plug-in; start() can then be called again and again, each time with its own script. The free
 * functions make and alter documents and take apart the text and files of a run.
 */
#include "tests/reliability/start_probe.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>

#include "tests/support/build_paths.h"
#include "tests/support/process_probe.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/watchdog.h"

namespace kovira::test {

host::Document faultDocument() {
    host::Document document(plugInModeRGBColor, 8, 7, 5);
    for (int y = 0; y < document.height(); ++y) {
        for (int x = 0; x < document.width(); ++x) {
            for (int plane = 0; plane < document.planes(); ++plane) {
                // Keeps samples within 20 to 219 while neighbours differ: x 5, y 4, plane 0 gives
                // 223, wrapped to 23, stored as 43.
                document.setSample(x, y, plane, 20 + (x * 31 + y * 17 + plane * 7) % 200);
            }
        }
    }
    return document;
}

// Only the colour planes go through `colour`; further planes keep the values copied from the
// original.
host::Document withColours(const host::Document& original, const std::function<double(double)>& colour) {
    host::Document result = original;
    for (int y = 0; y < original.height(); ++y) {
        for (int x = 0; x < original.width(); ++x) {
            for (int plane = 0; plane < original.colorPlanes(); ++plane) {
                result.setSample(x, y, plane, colour(original.sample(x, y, plane)));
            }
        }
    }
    return result;
}

host::Document invertedColours(const host::Document& original) {
    return withColours(original, [](double sample) { return 255 - sample; });
}

// The search resumes behind the inserted text, so `to` may contain `from`: "aa" with "a" to "ab"
// gives "abab". `from` must not be empty, as it would match everywhere.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A missing, empty or non-numeric file gives nullopt, and so does a number below 1, which kill()
// would not take as a single process.
std::optional<pid_t> pidFrom(const std::filesystem::path& file) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) {
        return pid;
    }
    return std::nullopt;
}

// Only text ended by a newline counts: "a\nb" gives just "a", while an empty line is kept as an
// empty string.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

TestAppOptions outFdApp() {
    TestAppOptions options;
    options.versionText = kOutFdVersionText;
    return options;
}

StartProbe::StartProbe() : StartProbe(outFdApp()) {}

StartProbe::StartProbe(const TestAppOptions& appOptions) : StartProbe(appOptions, kPluginBundleDir) {}

StartProbe::StartProbe(const TestAppOptions& appOptions, const std::filesystem::path& pluginBundle)
    : plugin_(directory_.path(), pluginBundle), app_(TestAppBundle::copyTo(directory_.path(), appOptions)) {
    plugin_.storeAppPath(app_.bundlePath());
}

StartResult StartProbe::start(const std::vector<std::string>& script, host::HostOptions options,
                              const During& during, host::Document document) {
    app_.script(script);
    // Compared only after the block below has closed, when host and module are gone, so that what
    // they hold while alive is not counted as left over.
    const ResourceSnapshot before;
    StartResult outcome;
    {
        // Generous: a sanitizer build under load; a hang ends the whole binary.
        Watchdog watchdog("the Start selector", std::chrono::seconds(90));
        // Loaded afresh, so that nothing remembered by an earlier case counts.
        const host::PluginModule module(loadFrom.value_or(plugin_.bundlePath()));
        host::HostSimulator host(document, std::move(options));
        if (beforeStart) {
            beforeStart(host.filterRecord());
        }
        {
            StderrCapture capture;
            std::atomic<bool> ended = false;
            std::thread helper;
            if (during) {
                helper = std::thread(during, std::cref(ended));
            }
            outcome.result = host::callSelector(module, host, filterSelectorStart, 0x1234);
            if (afterStart) {
                // Runs before `ended` is set and before the join, so it can still wake a `during`
                // thread that waits for the Start's return.
                afterStart();
            }
            ended = true;
            // `during` has to finish once `ended` is true, or this join lasts until the watchdog
            // steps in.
            if (helper.joinable()) {
                helper.join();
            }
            // Read after the join, so that messages written while `during` was finishing are
            // included.
            outcome.messages = capture.text();
        }
        // Output is committed only for a Start that succeeded, and before the document is compared
        // and copied below.
        if (outcome.result == noErr) {
            host.commitOutput();
        }
        host.checkBalance();
        outcome.unchanged = host.document() == document;
        outcome.document = host.document();
        outcome.descriptor = host.currentDescriptor();
        outcome.violations = host.violations();
    }
    outcome.leftovers = before.leftovers();
    return outcome;
}

}  // namespace kovira::test
