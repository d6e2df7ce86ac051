// --app where the temporary folder allows no programs (noexec, as hardened
// systems mount it): the run's own stored path lives there, the plug-in still loads.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/mount.h>

#include <filesystem>
#include <string>

#include "host/cli/image_file.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_report.h"
#include "tests/support/plugin_bundle_copy.h"
#include "tests/support/private_dev_shm.h"
#include "tests/support/process_runner.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/test_app_control.h"

namespace kovira::test {
namespace {

namespace fs = std::filesystem;

// What this shows: with TMPDIR on a noexec tmpfs, --app runs the app and
// leaves nothing in TMPDIR. Runs in a forked child with a mount namespace of its own.
TEST(AppOptionNoexec, TemporaryFolderWithoutProgramsStillLoadsThePlugin) {
    const TemporaryDirectory root;
    const PluginBundleCopy plugin(root.path());
    const TestAppBundle app = TestAppBundle::copyTo(root.path());
    app.script({"map", "status 1", "status n"});
    const fs::path temporary = root.path() / "noexec";
    fs::create_directories(temporary);
    {
        static const host::ImageLibrary library("kovira-host-noexec-test");
        host::RasterImage image;
        image.width = 2;
        image.height = 2;
        image.samples.assign(2 * 2 * 3, 0.5f);
        host::saveImageFile(root.path() / "in.png", image);
    }
    const std::string outcome = runInChild([&] {
        if (const std::string refused = usePrivateTmpfs(temporary.c_str(), "1m", MS_NOEXEC); !refused.empty()) {
            return refused;
        }
        ::setenv("TMPDIR", temporary.c_str(), 1);
        ProcessOptions options;
        options.workingDirectory = root.path();
        options.noTerminal = true;
        const ProcessRun run = RunningProcess(kHostExecutable,
                                              {"--plugin", plugin.bundlePath().string(), "--app",
                                               app.bundlePath().string(), "in.png", "out.png"},
                                              options)
                                   .finish();
        std::string text = run.out + (fs::exists(root.path() / "out.png") ? "written" : "nothing written");
        if (!fs::is_empty(temporary)) text += ", left in TMPDIR";
        return run.exit == ProcessExit::withCode(0) ? text : text + "\n" + run.err;
    });
    if (outcome.rfind("skip: ", 0) == 0) {
        GTEST_SKIP() << outcome.substr(6);
    }
    EXPECT_EQ(outcome, "result: 0\nwritten");
}

}  // namespace
}  // namespace kovira::test
