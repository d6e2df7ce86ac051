// Whole sessions with the real platform, real shared memory and real app
// processes: the scriptable test app plays the user's side.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/test_app/test_pattern.h"
#include "exchange/image_exchange.h"
#include "host/simulator/host_simulator.h"
#include "platform/platform.h"
#include "plugin/retouch_session.h"
#include "plugin/retouch_style.h"
#include "tests/session/descriptor_text.h"
#include "tests/session/segment_probe.h"
#include "tests/support/process_probe.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/test_app_control.h"

namespace kovira {
namespace {

namespace fs = std::filesystem;
using host::Descriptor;
using host::DescriptorItem;
using test::describe;

constexpr std::uint32_t kHostPatternSeed = 3;
constexpr std::uint32_t kAppPatternSeed = 5;
constexpr char kStyleMissingLine[] = "Kovira haven't sent retouch style\n";
constexpr char kAbandonedLine[] = "child process was abandoned, killing it\n";

Descriptor recorded(RetouchStyle style) {
    return Descriptor{{kRetouchStyleKey, kRetouchStyleType, style}};
}

// A 10 × 5 RGB 8-bit document whose bytes are the host's test pattern.
host::Document patternedDocument() {
    host::Document document(plugInModeRGBColor, 8, 10, 5);
    app::fillTestPattern(document.bytes(), kHostPatternSeed);
    return document;
}

std::vector<std::uint8_t> imageBytes(const ImageExchange& exchange) {
    return {exchange.data(), exchange.data() + exchange.byteCount()};
}

std::vector<std::uint8_t> profileBytes(std::size_t size) {
    std::vector<std::uint8_t> profile(size);
    app::fillTestPattern(profile, 11);
    return profile;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The real platform underneath; `beforeLaunch` runs when the session asks it
// to start the app, before anything is spawned.
class LaunchObservingPlatform : public Platform {
public:
    LaunchObservingPlatform(std::unique_ptr<Platform> real, std::function<void()> beforeLaunch)
        : real_(std::move(real)), beforeLaunch_(std::move(beforeLaunch)) {}

    std::unique_ptr<Platform> release() { return std::move(real_); }

    std::unique_ptr<SharedImageBuffer> createSharedBuffer(std::size_t size) override {
        return real_->createSharedBuffer(size);
    }
    std::unique_ptr<ChildProcess> launchChild(const fs::path& appPath, const SharedImageBuffer& segment,
                                              const std::vector<std::string>& options,
                                              std::int32_t appVersion) override {
        beforeLaunch_();
        return real_->launchChild(appPath, segment, options, appVersion);
    }
    std::int32_t validateAppBundle(const fs::path& bundlePath, fs::path& executablePath) override {
        return real_->validateAppBundle(bundlePath, executablePath);
    }
    fs::path askAppPath() override { return real_->askAppPath(); }
    fs::path resourcesDir() override { return real_->resourcesDir(); }
    void showMessage(const std::string& text) override { real_->showMessage(text); }
    void runWaitWindow(const std::function<void()>& stopWaiting) override { real_->runWaitWindow(stopWaiting); }
    void closeWaitWindow() override { real_->closeWaitWindow(); }

private:
    std::unique_ptr<Platform> real_;
    std::function<void()> beforeLaunch_;
};

// Puts the observing platform in gPlatform's place for one scope.
class ObservedLaunches {
public:
    explicit ObservedLaunches(std::function<void()> beforeLaunch) {
        auto observing = std::make_unique<LaunchObservingPlatform>(std::move(gPlatform), std::move(beforeLaunch));
        observing_ = observing.get();
        gPlatform = std::move(observing);
    }
    ObservedLaunches(const ObservedLaunches&) = delete;
    ObservedLaunches& operator=(const ObservedLaunches&) = delete;
    ~ObservedLaunches() { gPlatform = observing_->release(); }

private:
    LaunchObservingPlatform* observing_;
};

struct Outcome {
    std::optional<std::int16_t> code;  // none when an exception left the session
    std::string error;
    std::string diagnostics;           // the plug-in's and the app's standard error
};

class RetouchSessionTest : public ::testing::Test {
protected:
    RetouchSessionTest() : app_(test::TestAppBundle::copyTo(folder_.path())) {}

    void TearDown() override { EXPECT_EQ(snapshot_.leftovers(), ""); }

    fs::path file(const std::string& name) const { return folder_.path() / name; }

    // On the host's thread, which every host call of the session must be on.
    static Outcome run(ImageExchange& exchange, AppLocation location) {
        Outcome outcome;
        const test::StderrCapture capture;
        try {
            outcome.code = runRetouchSession(exchange, location);
        } catch (const std::exception& error) {
            outcome.error = error.what();
        }
        outcome.diagnostics = capture.text();
        return outcome;
    }

    static void expectHostBalanced(host::HostSimulator& host) {
        host.checkBalance();
        EXPECT_EQ(host.violations(), std::vector<std::string>{});
    }

    test::ResourceSnapshot snapshot_;
    test::TemporaryDirectory folder_;
    test::TestAppBundle app_;
};

struct SegmentCase {
    const char* name;
    bool offerProfiles;
    std::size_t profileSize;
    std::vector<SegmentBlock> expectedDirectory;
    std::size_t expectedSize;
};

// What this shows: the app receives the documented layout — directory with
// unrounded sizes, zero terminator, 16-byte offsets — with the header record,
// the host's pixels and the profile bytes at their offsets, and a command-line
// address that names the segment's exact size. The app's own check of the
// segment passes too (it would exit without a status otherwise).
TEST_F(RetouchSessionTest, HandsTheAppTheDocumentedSegment) {
    const SegmentCase cases[] = {
        {"no profile", false, 0, {{1, 20, 48}, {2, 150, 80}}, 240},
        {"100-byte profile", true, 100, {{1, 20, 64}, {2, 150, 96}, {3, 100, 256}}, 368},
        {"profile the host does not offer", false, 100, {{1, 20, 48}, {2, 150, 80}}, 240},
    };
    for (const SegmentCase& c : cases) {
        SCOPED_TRACE(c.name);
        host::HostOptions options;
        options.offerIccProfiles = c.offerProfiles;
        options.iccProfile = profileBytes(c.profileSize);
        host::HostSimulator host(patternedDocument(), options);
        ImageExchange exchange(host.filterRecord());
        const std::vector<std::uint8_t> original = imageBytes(exchange);
        const ImageHeader expectedHeader = makeImageHeader(exchange);
        app_.script({"map", "dump " + file("segment").string(), "report " + file("report").string(), "status 0"});

        const Outcome outcome = run(exchange, AppLocation{app_.executablePath(), 1});

        ASSERT_EQ(outcome.code, std::optional<std::int16_t>(userCanceledErr)) << outcome.error << outcome.diagnostics;
        const std::vector<std::uint8_t> segment = test::readBytes(file("segment"));
        ASSERT_EQ(segment.size(), c.expectedSize);
        const std::vector<SegmentBlock> directory = test::readDirectory(segment.data());
        ASSERT_EQ(directory.size(), c.expectedDirectory.size());
        for (std::size_t index = 0; index < directory.size(); ++index) {
            EXPECT_EQ(test::describe(directory[index]), test::describe(c.expectedDirectory[index])) << "entry " << index;
        }
        const std::uint8_t zeros[16] = {};
        EXPECT_EQ(0, std::memcmp(segment.data() + 16 * directory.size(), zeros, sizeof zeros)) << "terminator";
        EXPECT_EQ(0, std::memcmp(segment.data() + directory[0].location, &expectedHeader, sizeof expectedHeader));
        EXPECT_TRUE(std::equal(original.begin(), original.end(), segment.begin() + directory[1].location));
        if (directory.size() == 3) {
            EXPECT_TRUE(std::equal(options.iccProfile.begin(), options.iccProfile.end(),
                                   segment.begin() + directory[2].location));
        }
        const test::TestAppReport report = test::TestAppReport::read(file("report"));
        ASSERT_GE(report.argv.size(), 2u);
        EXPECT_TRUE(report.argv[1].starts_with("shm://")) << report.argv[1];
        EXPECT_TRUE(report.argv[1].ends_with(":" + std::to_string(c.expectedSize))) << report.argv[1];
        EXPECT_EQ(imageBytes(exchange), original) << "nothing is copied back after '0'";
        expectHostBalanced(host);
    }
}

struct CommandLineCase {
    const char* name;
    std::optional<Descriptor> descriptor;
    int16 playInfo;
    std::int32_t appVersion;
    std::vector<std::string> expectedAfterAddress;
    // The note on standard error about the recorded code, when there is one.
    const char* unknownStyleNote = nullptr;
};

// What this shows: the app's command line is its file name, the "shm://"
// address, "--silent" and the style word only for a recorded 'KVRf' or
// 'KVRn' that the host does not ask to show a dialog for, and "--outfd" last
// for an app of interface 2; it starts in the folder of its executable. A
// recorded code that names no style is said on standard error.
TEST_F(RetouchSessionTest, StartsTheAppWithTheRecordedStyle) {
    const CommandLineCase cases[] = {
        {"fashion recorded", recorded(kRetouchStyleFashion), plugInDialogDontDisplay, 1, {"--silent", "fashion"}},
        {"natural recorded", recorded(kRetouchStyleNatural), plugInDialogDontDisplay, 1, {"--silent", "natural"}},
        {"natural recorded, silent play", recorded(kRetouchStyleNatural), plugInDialogSilent, 1,
         {"--silent", "natural"}},
        {"nothing recorded", std::nullopt, plugInDialogDontDisplay, 1, {}},
        {"a code the app has no word for", recorded(fourCharCode("KVRx")), plugInDialogDontDisplay, 1, {},
         "Kovira plugin: the recorded retouch style KVRx is unknown; starting the app without a style, so that it "
         "asks for one\n"},
        {"a code that is not text", recorded(0x00000001), plugInDialogDontDisplay, 1, {},
         "Kovira plugin: the recorded retouch style 0x00000001 is unknown; starting the app without a style, so "
         "that it asks for one\n"},
        {"dialog requested", recorded(kRetouchStyleFashion), plugInDialogDisplay, 1, {}},
        {"fashion recorded, interface 2", recorded(kRetouchStyleFashion), plugInDialogDontDisplay, 2,
         {"--silent", "fashion", "--outfd", "<n>"}},
    };
    for (const CommandLineCase& c : cases) {
        SCOPED_TRACE(c.name);
        host::HostOptions options;
        options.descriptor = c.descriptor;
        options.playInfo = c.playInfo;
        host::HostSimulator host(patternedDocument(), options);
        ImageExchange exchange(host.filterRecord());
        app_.script({"report " + file("report").string(), "status 0"});

        const Outcome outcome = run(exchange, AppLocation{app_.executablePath(), c.appVersion});

        ASSERT_EQ(outcome.code, std::optional<std::int16_t>(userCanceledErr)) << outcome.error << outcome.diagnostics;
        const test::TestAppReport report = test::TestAppReport::read(file("report"));
        ASSERT_GE(report.argv.size(), 2u);
        EXPECT_EQ(report.argv[0], test::kTestAppExecutableName);
        EXPECT_TRUE(report.argv[1].starts_with("shm://")) << report.argv[1];
        std::vector<std::string> afterAddress(report.argv.begin() + 2, report.argv.end());
        if (c.appVersion > 1 && !afterAddress.empty()) {
            EXPECT_FALSE(afterAddress.back().empty());
            EXPECT_TRUE(std::all_of(afterAddress.back().begin(), afterAddress.back().end(), ::isdigit));
            afterAddress.back() = "<n>";
        }
        EXPECT_EQ(afterAddress, c.expectedAfterAddress);
        if (c.unknownStyleNote) {
            EXPECT_TRUE(contains(outcome.diagnostics, c.unknownStyleNote)) << outcome.diagnostics;
        } else {
            EXPECT_FALSE(contains(outcome.diagnostics, "recorded retouch style")) << outcome.diagnostics;
        }
        EXPECT_EQ(fs::path(report.cwd), app_.executablePath().parent_path());
        expectHostBalanced(host);
    }
}

struct SuccessCase {
    const char* name;
    std::optional<Descriptor> descriptorBefore;
    std::vector<std::string> afterStatus;  // script lines after "status 1"
    std::optional<Descriptor> descriptorAfter;
    bool styleMissing;
};

// What this shows: after '1' the app's result lands in the host's output as
// exactly the image block's bytes (row padding included), the host's input is
// left as it was, and the code is 0 whatever follows;
// 'n' and 'f' are recorded, any other byte records nothing, and an app that
// ends without a style byte makes the session say so. A style read at the
// start is recorded again when the app sends no style byte.
TEST_F(RetouchSessionTest, TakesTheResultBackAfterSuccess) {
    const SuccessCase cases[] = {
        {"natural", std::nullopt, {"status n"}, recorded(kRetouchStyleNatural), false},
        {"fashion", std::nullopt, {"status f"}, recorded(kRetouchStyleFashion), false},
        {"fashion replaces a recorded natural", recorded(kRetouchStyleNatural), {"status f"},
         recorded(kRetouchStyleFashion), false},
        {"another byte", std::nullopt, {"status x"}, std::nullopt, false},
        {"end of file", std::nullopt, {}, std::nullopt, true},
        {"end of file after a recorded style", recorded(kRetouchStyleFashion), {}, recorded(kRetouchStyleFashion),
         true},
    };
    for (const SuccessCase& c : cases) {
        SCOPED_TRACE(c.name);
        host::HostOptions options;
        options.rowPadding = 2;
        options.descriptor = c.descriptorBefore;
        host::HostSimulator host(patternedDocument(), options);
        ImageExchange exchange(host.filterRecord());
        ASSERT_EQ(exchange.byteCount(), 160u);
        const std::vector<std::uint8_t> original = imageBytes(exchange);
        std::vector<std::string> script{"map", "fill-image " + std::to_string(kAppPatternSeed), "status 1"};
        script.insert(script.end(), c.afterStatus.begin(), c.afterStatus.end());
        script.push_back("exit 0");
        app_.script(script);

        const Outcome outcome = run(exchange, AppLocation{app_.executablePath(), 1});

        ASSERT_EQ(outcome.code, std::optional<std::int16_t>(noErr)) << outcome.error << outcome.diagnostics;
        // Straight into the host's output; its input stays as the host gave it.
        const FilterRecord* record = host.filterRecord();
        ASSERT_EQ(record->outRowBytes, exchange.rowBytes());
        const std::span<const std::uint8_t> image(static_cast<const std::uint8_t*>(record->outData),
                                                  exchange.byteCount());
        EXPECT_EQ(app::firstTestPatternMismatch(image, kAppPatternSeed), image.size());
        EXPECT_EQ(imageBytes(exchange), original);
        EXPECT_EQ(describe(host.currentDescriptor()), describe(c.descriptorAfter));
        EXPECT_EQ(contains(outcome.diagnostics, kStyleMissingLine), c.styleMissing) << outcome.diagnostics;
        EXPECT_FALSE(contains(outcome.diagnostics, kAbandonedLine)) << "the app was waited for";
        expectHostBalanced(host);
    }
}

// What this shows: an unknown status byte is shown to the user, gives -1,
// leaves the image buffer as the host gave it, records nothing, and an app
// that is still running is killed.
TEST_F(RetouchSessionTest, RejectsAnUnknownStatusAndKillsTheApp) {
    host::HostSimulator host(patternedDocument());
    ImageExchange exchange(host.filterRecord());
    const std::vector<std::uint8_t> original = imageBytes(exchange);
    app_.script({"map", "fill-image " + std::to_string(kAppPatternSeed), "status A", "sleep 600000"});

    const Outcome outcome = run(exchange, AppLocation{app_.executablePath(), 1});

    ASSERT_EQ(outcome.code, std::optional<std::int16_t>(-1)) << outcome.error << outcome.diagnostics;
    EXPECT_TRUE(contains(outcome.diagnostics, "Unknown status code from child: A\n")) << outcome.diagnostics;
    EXPECT_TRUE(contains(outcome.diagnostics, kAbandonedLine)) << outcome.diagnostics;
    EXPECT_EQ(imageBytes(exchange), original);
    EXPECT_EQ(describe(host.currentDescriptor()), "no descriptor");
    expectHostBalanced(host);
}

// What this shows: '0' returns -128 while the app is still running (it is
// left to end by itself and reaped in the background), with the image
// buffer untouched.
TEST_F(RetouchSessionTest, ReturnsAtOnceWhenTheAppCancels) {
    host::HostSimulator host(patternedDocument());
    ImageExchange exchange(host.filterRecord());
    const std::vector<std::uint8_t> original = imageBytes(exchange);
    const std::vector<pid_t> childrenBefore = test::childProcesses();
    app_.script({"map", "fill-image " + std::to_string(kAppPatternSeed), "status 0", "sleep 600000"});

    const Outcome outcome = run(exchange, AppLocation{app_.executablePath(), 1});

    std::vector<pid_t> running;
    const std::vector<pid_t> childrenAfter = test::childProcesses();
    std::set_difference(childrenAfter.begin(), childrenAfter.end(), childrenBefore.begin(), childrenBefore.end(),
                        std::back_inserter(running));
    // The app would sleep on; the background reaper collects it once it is gone.
    for (const pid_t app : running) {
        ::kill(app, SIGKILL);
    }
    ASSERT_EQ(outcome.code, std::optional<std::int16_t>(userCanceledErr)) << outcome.error << outcome.diagnostics;
    ASSERT_EQ(running.size(), 1u) << "the app keeps running after the session";
    EXPECT_FALSE(contains(outcome.diagnostics, kAbandonedLine));
    EXPECT_EQ(imageBytes(exchange), original);
    expectHostBalanced(host);
}

// What this shows: the colour profile's handle has been locked for the copy
// and unlocked again by the time the app is started.
TEST_F(RetouchSessionTest, UnlocksTheProfileBeforeTheAppStarts) {
    host::HostOptions options;
    options.offerIccProfiles = true;
    options.iccProfile = profileBytes(100);
    host::HostSimulator host(patternedDocument(), options);
    ImageExchange exchange(host.filterRecord());
    app_.script({"status 0"});
    std::optional<int> locksAtLaunch;
    std::vector<std::string> handleCallsAtLaunch;
    const ObservedLaunches observed([&] {
        locksAtLaunch = host.outstandingLocks();
        for (const host::HostCall& call : host.calls()) {
            if (call.proc == "lockProc" || call.proc == "unlockProc") {
                handleCallsAtLaunch.push_back(call.proc);
            }
        }
    });

    const Outcome outcome = run(exchange, AppLocation{app_.executablePath(), 1});

    ASSERT_EQ(outcome.code, std::optional<std::int16_t>(userCanceledErr)) << outcome.error << outcome.diagnostics;
    EXPECT_EQ(locksAtLaunch, std::optional<int>(0));
    EXPECT_EQ(handleCallsAtLaunch, (std::vector<std::string>{"lockProc", "unlockProc"}));
    EXPECT_EQ(host.callCount("lockProc"), 1) << "nothing is locked after the launch";
    expectHostBalanced(host);
}

// What this shows: an app that ends without a status byte ends the session
// with "IPC pipe read error", the image untouched and nothing left behind.
TEST_F(RetouchSessionTest, FailsWhenTheAppSendsNoStatus) {
    const std::pair<const char*, std::function<AppLocation()>> cases[] = {
        {"app exits at once",
         [this] {
             app_.script({"exit 0"});
             return AppLocation{app_.executablePath(), 1};
         }},
        {"app's image check fails",
         [this] {
             app_.script({"map", "check-image 99", "status 1"});
             return AppLocation{app_.executablePath(), 1};
         }},
    };
    for (const auto& [name, locate] : cases) {
        SCOPED_TRACE(name);
        host::HostSimulator host(patternedDocument());
        ImageExchange exchange(host.filterRecord());
        const std::vector<std::uint8_t> original = imageBytes(exchange);

        const Outcome outcome = run(exchange, locate());

        EXPECT_EQ(outcome.code, std::nullopt);
        EXPECT_EQ(outcome.error, "IPC pipe read error") << outcome.diagnostics;
        EXPECT_EQ(imageBytes(exchange), original);
        expectHostBalanced(host);
    }
}

// What this shows: an app that cannot be started at all ends the session with
// "exec() failed: " and the system's reason, the image untouched and the host
// balanced; it is not mistaken for an app that sent no status.
TEST_F(RetouchSessionTest, FailsWhenTheAppCannotBeStarted) {
    const fs::path notExecutable = file("not-executable");
    std::ofstream(notExecutable) << "plain text\n";
    const fs::path notAProgram = file("not-a-program");
    std::ofstream(notAProgram) << "\x7fgarbage, neither a binary nor a script\n";
    fs::permissions(notAProgram, fs::perms::owner_all);
    const std::pair<fs::path, int> cases[] = {
        {file("missing"), ENOENT},
        {notExecutable, EACCES},
        {notAProgram, ENOEXEC},
    };
    for (const auto& [path, error] : cases) {
        SCOPED_TRACE(path.filename().string());
        host::HostSimulator host(patternedDocument());
        ImageExchange exchange(host.filterRecord());
        const std::vector<std::uint8_t> original = imageBytes(exchange);

        const Outcome outcome = run(exchange, AppLocation{path, 2});

        EXPECT_EQ(outcome.code, std::nullopt);
        EXPECT_EQ(outcome.error, std::string("exec() failed: ") + std::strerror(error)) << outcome.diagnostics;
        EXPECT_EQ(imageBytes(exchange), original);
        expectHostBalanced(host);
    }
}

}  // namespace
}  // namespace kovira
