// An app that fails at once, before the wait window's loop has started: the
// host unloads the module as soon as the Start has returned and then runs its
// own main loop, where nothing of the module may be left to run.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/simulator/main_loop.h"
#include "tests/reliability/app_pid_watch.h"
#include "tests/reliability/controlling_terminal.h"
#include "tests/reliability/start_probe.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_program.h"

namespace kovira::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whether the module is still there after the host's dlclose. dyld never
// unloads an image with Objective-C classes, as the Mac module has: there
// only what is left to run is looked at, not the mapping.
bool isMapped(const fs::path& module) {
#if defined(__APPLE__)
    (void)module;
    return false;
#else
    void* handle = dlopen(module.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle != nullptr) {
        dlclose(handle);
    }
    return handle != nullptr;
#endif
}

struct EarlyFailureCase {
    const char* name;
    bool onTerminal;  // the terminal's wait and alert, answered there; else no terminal at all
    const char* script;
};

const std::vector<EarlyFailureCase>& earlyFailureCases() {
    static const std::vector<EarlyFailureCase> cases = {
        {"exits at once, no terminal", false, "exit 3"},
        {"killed at once, no terminal", false, "signal 9"},
        {"exits at once, on a terminal", true, "exit 3"},
        {"killed at once, on a terminal", true, "signal 9"},
    };
    return cases;
}

// Four Starts of one case (its index the argument), each with a module of
// its own, so that the worker finishes before the wait's loop starts in some.
const ChildProgram kEarlyFailures("EarlyFailureUnload.Starts", [](const std::string& index) {
    const EarlyFailureCase& c = earlyFailureCases().at(std::stoul(index));
    std::optional<ControllingTerminal> terminal;
    if (c.onTerminal) {
        if (std::string refused = ControllingTerminal::make(terminal); !refused.empty()) {
            return refused;
        }
    }
    std::string text;
    for (int start = 0; start < 4; ++start) {
        StartProbe probe(outFdApp(), c.onTerminal ? fs::path(kDialogPluginBundleDir) : fs::path(kPluginBundleDir));
        const fs::path module = probe.plugin().bundlePath() / "Contents" / "MacOS" / "KoviraPlugin";
        // The alert of a failed Start waits for Enter on the terminal.
        const auto user = [&](const std::atomic<bool>& ended) {
            while (terminal && !ended) {
                if (terminal->waitFor("Press Enter to continue", 100ms)) {
                    terminal->type("\n");
                }
            }
        };
        const StartResult result = probe.start({c.script}, {}, user);
        host::runMainLoop(200ms);
        text += "result " + std::to_string(result.result) + (isMapped(module) ? ", still mapped" : "") +
                (result.leftovers.empty() ? "" : ", left: " + result.leftovers) + "; ";
    }
    return text;
});

// What this shows: an app that ends at once without its status, by exiting or
// by a signal, ends the Start with -1; the module is really gone after the
// host's dlclose (Linux), the host's main loop then runs (on a Mac, where a hand-over
// posted before the wait window's loop started would run in unmapped code),
// and the host lives, with nothing left behind.
TEST(EarlyFailureUnload, NothingOfTheModuleRunsInTheHostsLoop) {
    for (std::size_t index = 0; index < earlyFailureCases().size(); ++index) {
        SCOPED_TRACE(earlyFailureCases()[index].name);
        const std::string outcome = kEarlyFailures.run(std::to_string(index));
        if (outcome.rfind("skip: ", 0) == 0) {
            GTEST_SKIP() << outcome.substr(6);
        }
        EXPECT_EQ(outcome, "result -1; result -1; result -1; result -1; ");
    }
}

}  // namespace
}  // namespace kovira::test
