// Which app a kovira-host run gets, as a real process through the built plug-in:
// --app for one run, the stored path, and what happens without either.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/cli/image_file.h"
#include "platform/stored_app_path.h"
#include "tests/platform/probe_process.h"
#include "tests/support/build_paths.h"
#include "tests/support/file_text.h"
#include "tests/support/plugin_bundle_copy.h"
#include "tests/support/process_probe.h"
#include "tests/support/process_runner.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/test_app_control.h"
#include "tests/support/watchdog.h"

namespace kovira::test {
namespace {

namespace fs = std::filesystem;

std::set<std::string> entriesIn(const fs::path& folder) {
    std::set<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) names.insert(entry.path().string());
    return names;
}

// An environment variable set for the test's lifetime, the old value restored after.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const fs::path& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A private plug-in bundle with no stored app path, a private test app, and a
// user of the host's own: its settings folder and temporary folder are the
// test's, so that neither the user's stored path nor a leftover escapes it.
class AppOptionTest : public ::testing::Test {
protected:
    AppOptionTest()
        : plugin_(root_.path(), kDialogPluginBundleDir),
          app_(TestAppBundle::copyTo(root_.path())),
          home_("HOME", root_.path() / "home"),
          config_("XDG_CONFIG_HOME", root_.path() / "config"),
          temporary_("TMPDIR", root_.path() / "tmp") {
        static const host::ImageLibrary library("kovira-host-app-test");
        fs::create_directories(root_.path() / "home");
        fs::create_directories(root_.path() / "tmp");
        fs::create_directories(work_);
        host::RasterImage image;
        image.width = 4;
        image.height = 3;
        image.colorBands = 3;
        image.depth = 8;
        image.samples.assign(4 * 3 * 3, 0.25f);
        host::saveImageFile(work_ / "in.png", image);
        app_.script({"map", "invert-image", "status 1", "status n"});
    }

    // kovira-host in a session of its own, without a controlling terminal.
    RunningProcess startWithoutTerminal(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--plugin", plugin_.bundlePath().string()});
        ProcessOptions options;
        options.workingDirectory = work_;
        options.noTerminal = true;
        return RunningProcess(kHostExecutable, arguments, options);
    }
    ProcessRun runWithoutTerminal(std::vector<std::string> arguments) {
        return startWithoutTerminal(std::move(arguments)).finish();
    }

    // Exit 3, one line that starts with `message`, nothing run, nothing written, nothing left.
    void expectRefused(const std::string& name, const ProcessRun& run, const std::string& message) {
        EXPECT_EQ(run.exit, ProcessExit::withCode(3)) << name << "\n" << run.err;
        EXPECT_EQ(run.out, "") << name;
        const std::vector<std::string> lines = run.errLines();
        ASSERT_EQ(lines.size(), 1u) << name << ": " << run.err;
        EXPECT_TRUE(lines[0].starts_with(message)) << name << ": " << lines[0];
        EXPECT_FALSE(fs::exists(work_ / "out.png")) << name;
        EXPECT_EQ(entriesIn(root_.path() / "tmp"), std::set<std::string>{}) << name;
    }

    // Where this system's plug-in stores a chosen app first.
    fs::path storedFile() const { return storedAppPathFile(defaultStoredPathPlace(), plugin_.resourcesDir()); }

    // Nothing stored by the run: the bundle's file as it was, and none in the user's folder.
    void expectStoredUnchanged(const std::string& name, const std::optional<std::string>& before) {
        EXPECT_EQ(plugin_.storedAppPath(), before) << name;
        EXPECT_EQ(entriesIn(root_.path() / "config"), std::set<std::string>{}) << name;
        EXPECT_EQ(entriesIn(root_.path() / "home"), std::set<std::string>{}) << name;
    }

    TemporaryDirectory root_;
    fs::path work_ = root_.path() / "work";
    PluginBundleCopy plugin_;
    TestAppBundle app_;
    ScopedEnvironment home_;
    ScopedEnvironment config_;
    ScopedEnvironment temporary_;
};

// What this shows: --app runs the app it names, given as its bundle or as the
// executable inside it, absolute or relative, over a stored path or none; the
// stored path stays as it was and the run's own copy of it is gone afterwards.
TEST_F(AppOptionTest, RunsTheNamedAppAndStoresNothing) {
    const fs::path relativeBundle = fs::relative(app_.bundlePath(), work_);
    const struct {
        const char* name;
        std::string app;
        std::optional<std::string> stored;
    } cases[] = {
        {"the bundle", app_.bundlePath().string(), std::nullopt},
        {"the executable inside it", app_.executablePath().string(), std::nullopt},
        {"the bundle, relative", relativeBundle.string(), std::nullopt},
        {"the executable, relative", (relativeBundle / "Contents" / "MacOS" / kTestAppExecutableName).string(),
         std::nullopt},
        {"over a stored app that is gone", app_.bundlePath().string(), "/nowhere/Kovira.app"},
        {"over the same app stored", app_.executablePath().string(), app_.bundlePath().string()},
    };
    for (const auto& c : cases) {
        fs::remove(plugin_.storedPathFile());
        if (c.stored) plugin_.storeAppPath(*c.stored);
        fs::remove(work_ / "out.png");
        const ProcessRun run = runWithoutTerminal({"--app", c.app, "in.png", "out.png"});
        EXPECT_EQ(run.exit, ProcessExit::withCode(0)) << c.name << "\n" << run.err;
        EXPECT_EQ(run.out, "result: 0\n") << c.name;
        ASSERT_TRUE(fs::exists(work_ / "out.png")) << c.name;
        EXPECT_NEAR(host::loadImageFile(work_ / "out.png").samples[0], 0.75f, 0.01f) << c.name << ": not retouched";
        expectStoredUnchanged(c.name, c.stored);
        EXPECT_EQ(entriesIn(root_.path() / "tmp"), std::set<std::string>{}) << c.name;
    }
}

// What this shows: --app runs the plug-in bundle however it is named: as a
// shell completes it (a trailing separator), ending in "/.", or as ".".
TEST_F(AppOptionTest, TakesThePluginBundleHoweverItIsNamed) {
    const struct {
        const char* name;
        std::string plugin;
        fs::path workingDirectory;
    } cases[] = {
        {"a trailing separator", plugin_.bundlePath().string() + "/", work_},
        {"ending in /.", plugin_.bundlePath().string() + "/.", work_},
        {"the working folder", ".", plugin_.bundlePath()},
    };
    for (const auto& c : cases) {
        fs::remove(work_ / "out.png");
        ProcessOptions options;
        options.workingDirectory = c.workingDirectory;
        options.noTerminal = true;
        const ProcessRun run = RunningProcess(kHostExecutable,
                                              {"--plugin", c.plugin, "--app", app_.bundlePath().string(),
                                               (work_ / "in.png").string(), (work_ / "out.png").string()},
                                              options)
                                   .finish();
        EXPECT_EQ(run.exit, ProcessExit::withCode(0)) << c.name << "\n" << run.err;
        EXPECT_EQ(run.out, "result: 0\n") << c.name;
        EXPECT_TRUE(fs::exists(work_ / "out.png")) << c.name;
        expectStoredUnchanged(c.name, std::nullopt);
        EXPECT_EQ(entriesIn(root_.path() / "tmp"), std::set<std::string>{}) << c.name;
    }
}

// What this shows: SIGINT, SIGTERM and SIGHUP while the app runs remove the
// run's own copy of the stored path with the output's temporary.
TEST_F(AppOptionTest, SignalsRemoveTheRunsStoredPath) {
    const Watchdog watchdog("kovira-host with --app ended by signals", std::chrono::seconds(120));
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        const fs::path pidFile = root_.path() / "app.pid";
        fs::remove(pidFile);
        app_.script({"pid " + pidFile.string(), "sleep 60000"});
        RunningProcess host = startWithoutTerminal({"--app", app_.bundlePath().string(), "in.png", "out.png"});
        // The app is running once its pid file is there; by then the copy is in use.
        while (!fs::exists(pidFile) || fs::file_size(pidFile) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_NE(entriesIn(root_.path() / "tmp"), std::set<std::string>{});
        ASSERT_EQ(::kill(host.pid(), signalNumber), 0);
        const ProcessRun run = host.finish();
        EXPECT_EQ(run.exit, ProcessExit::bySignal(signalNumber)) << run.err;
        EXPECT_EQ(entriesIn(root_.path() / "tmp"), std::set<std::string>{}) << "signal " << signalNumber;
        EXPECT_EQ(entriesIn(work_), std::set<std::string>{(work_ / "in.png").string()}) << "signal " << signalNumber;
        // The app outlives the host; it is ended here.
        killAndReap(static_cast<pid_t>(std::stol(readFile(pidFile))));
    }
}

// What this shows: an --app that is not the app, or not inside one, is refused
// before anything runs, with what a valid app is.
TEST_F(AppOptionTest, AnythingElseIsRefusedWithWhatAValidAppIs) {
    const fs::path notApp = root_.path() / "NotKovira.app";
    fs::create_directories(notApp / "Contents" / "MacOS");
    writeFile(notApp / "Contents" / "MacOS" / "NotKovira", "#!/bin/sh\n");
    fs::permissions(notApp / "Contents" / "MacOS" / "NotKovira", fs::perms::owner_all);
    const TestAppBundle unmarked = TestAppBundle::copyTo(root_.path() / "unmarked", {.versionText = std::nullopt, .markerText = "NOTKOVIR"});
    const struct {
        const char* name;
        std::string app;
    } cases[] = {
        {"a path that does not exist", (root_.path() / "Missing.app").string()},
        {"a folder that is no bundle", root_.path().string()},
        {"the bundle's Contents folder", (app_.bundlePath() / "Contents").string()},
        {"a file of the bundle outside Contents/MacOS", (app_.bundlePath() / "Contents" / "Info.plist").string()},
        {"an image file", "in.png"},
        {"a bundle without the app's marker", notApp.string()},
        {"the executable of a bundle without it", (notApp / "Contents" / "MacOS" / "NotKovira").string()},
        {"a bundle whose marker is wrong", unmarked.bundlePath().string()},
    };
    for (const auto& c : cases) {
        expectRefused(c.name, runWithoutTerminal({"--app", c.app, "in.png", "out.png"}),
                      "kovira-host: --app " + c.app + " is not a Kovira app: give the app's bundle folder");
        expectStoredUnchanged(c.name, std::nullopt);
    }
}

// What this shows: without --app, a run with no stored app and no terminal to
// ask on (or, with --stop-after, nobody at its own) ends at once with exit 3
// and a line naming --app and the file to store the path in; with a valid
// stored app it runs.
TEST_F(AppOptionTest, WithoutAppOrTerminalTheRunSaysWhatToDo) {
    const std::string storedFile = this->storedFile().string();
    const struct {
        const char* name;
        std::optional<std::string> stored;
        std::string message;
    } cases[] = {
        {"nothing stored", std::nullopt,
         "kovira-host: no Kovira app to run, and there is no terminal to ask for one on: give the app's bundle with "
         "--app PATH, or store its path in " + storedFile},
        {"an empty stored file", "",
         "kovira-host: no Kovira app to run, and there is no terminal to ask for one on: give the app's bundle with "
         "--app PATH, or store its path in " + storedFile},
        {"a stored app that is gone", "/nowhere/Kovira.app",
         "kovira-host: the stored app /nowhere/Kovira.app is not a Kovira app, and there is no terminal to ask for "
         "one on: give the app's bundle with --app PATH, or store its path in " + storedFile},
    };
    // --stop-after gives the run a terminal of its own, but nobody sits at it to answer a chooser.
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--stop-after", "5"}}) {
        for (const auto& c : cases) {
            const std::string name = std::string(c.name) + (extra.empty() ? "" : ", with --stop-after");
            fs::remove(plugin_.storedPathFile());
            if (c.stored) plugin_.storeAppPath(*c.stored);
            std::vector<std::string> arguments = extra;
            arguments.insert(arguments.end(), {"in.png", "out.png"});
            const ProcessRun run = runWithoutTerminal(arguments);
            expectRefused(name, run, c.message);
            EXPECT_EQ(run.errLines().size() == 1 ? run.errLines()[0] : "", c.message) << name;
            expectStoredUnchanged(name, c.stored);
        }
    }
    plugin_.storeAppPath(app_.bundlePath());
    const ProcessRun run = runWithoutTerminal({"in.png", "out.png"});
    EXPECT_EQ(run.exit, ProcessExit::withCode(0)) << run.err;
    EXPECT_TRUE(fs::exists(work_ / "out.png"));
}

// What this shows: on a terminal, with nothing stored, the chooser's prompt says
// what to enter; the executable typed there stands for its bundle, which runs
// and is stored.
TEST_F(AppOptionTest, OnATerminalThePromptSaysWhatToEnter) {
    TerminalSession session(kHostExecutable, {"--plugin", plugin_.bundlePath().string(), (work_ / "in.png").string(),
                                              (work_ / "out.png").string()});
    const std::string prompt = session.readUntil("cancels): ");
    EXPECT_NE(prompt.find("Select Kovira app path (the app's bundle folder, such as /Applications/Kovira.app, or "
                          "the executable inside it; an empty line cancels): "),
              std::string::npos)
        << prompt;
    session.type(app_.executablePath().string() + "\n");
    const std::string rest = session.readUntil("result: 0");
    EXPECT_NE(rest.find("result: 0"), std::string::npos) << rest;
    EXPECT_EQ(session.finish(), ProcessExit::withCode(0)) << rest;
    EXPECT_TRUE(fs::exists(work_ / "out.png"));
    EXPECT_EQ(readFileIfPresent(storedFile()), std::optional<std::string>(app_.bundlePath().string()));
}

}  // namespace
}  // namespace kovira::test
