// The marker test, version.txt and the bundle check of the Linux platform.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kovira/build_config.h"
#include "platform/app_bundle.h"
#include "platform/linux/bundle_layout.h"
#include "platform/linux/linux_platform.h"
#include "tests/platform/temp_bundle.h"
#include "tests/support/build_paths.h"
#include "tests/support/file_text.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/watchdog.h"

namespace kovira {
namespace {

using test::BundleParts;
using test::genuineApp;
using test::makeAppBundle;
using test::StderrCapture;
using test::TemporaryDirectory;
using test::writeFile;

const std::string kMarker(kAppMarker, kAppMarkerLength);

struct VersionCase {
    const char* name;
    std::string text;
    std::int64_t number;
    std::int32_t appVersion;
    std::string diagnostics;
};

std::vector<VersionCase> versionCases() {
    const auto max = std::numeric_limits<std::int64_t>::max();
    const auto min = std::numeric_limits<std::int64_t>::min();
    return {
        {"exactly the threshold", "app:2308120748\n", 2308120748, 1, ""},
        {"one above the threshold", "app:2308120749\n", 2308120749, 2, ""},
        {"space after the colon", "app: 2400000000\n", 2400000000, 2, ""},
        {"key with a trailing space", "app :2400000000\n", 0, 1, ""},
        {"key in other letter case", "App:2400000000\n", 0, 1, ""},
        {"comment line before the entry", "# built by the release script\napp:2400000000\n", 2400000000, 2,
         "Error parsing line: # built by the release script"},
        {"CR LF line ends", "name:Kovira\r\napp:2400000000\r\n", 2400000000, 2, ""},
        {"no digits", "app:unknown\n", 0, 1, ""},
        {"digits then text", "app:2400000000-beta\n", 2400000000, 2, ""},
        {"huge number saturates", "app:99999999999999999999999999\n", max, 2, ""},
        {"huge negative number saturates", "app:-99999999999999999999999999\n", min, 2, ""},
        {"empty file", "", 0, 1, ""},
        {"no app entry", "name:Kovira\nbuild:7\n", 0, 1, ""},
        {"first app entry wins", "app:5\napp:2400000000\n", 5, 1, ""},
        {"empty and blank lines skipped", "\n   \t\napp:2400000000", 2400000000, 2, ""},
        {"trailing spaces of the line", "app:2400000000 \t\n", 2400000000, 2, ""},
        {"two lines without colon", "one\ntwo \napp:1\n", 1, 1, "Error parsing line: oneError parsing line: two"},
    };
}

// What this shows: the number read from version.txt and what it means, with the diagnostics.
TEST(AppVersionFile, NumberAndAppVersionOfEachCase) {
    for (const VersionCase& c : versionCases()) {
        std::istringstream text(c.text);
        StderrCapture capture;
        EXPECT_EQ(readAppVersionNumber(text), c.number) << c.name;
        EXPECT_EQ(capture.text(), c.diagnostics) << c.name;

        TemporaryDirectory dir;
        BundleParts parts = genuineApp();
        parts.versionText = c.text;
        std::filesystem::path executable;
        EXPECT_EQ(LinuxPlatform().validateAppBundle(makeAppBundle(dir.path(), "Kovira.app", parts), executable),
                  c.appVersion)
            << c.name;
    }
}

struct MarkerCase {
    const char* name;
    std::optional<std::string> content;
    bool accepted;
};

// What this shows: only a KOVIRA_APP that begins with the 8 marker bytes is accepted;
// a short or missing one says why on standard error and leaves the output untouched.
TEST(AppMarker, LengthsAndContent) {
    const MarkerCase cases[] = {
        {"7 bytes", kMarker.substr(0, 7), false},
        {"8 bytes", kMarker, true},
        {"9 bytes", kMarker + "x", true},
        {"8 other bytes", std::string("XXXXXXXX"), false},
        {"missing", std::nullopt, false},
    };
    for (const MarkerCase& c : cases) {
        TemporaryDirectory dir;
        BundleParts parts = genuineApp();
        parts.marker = c.content;
        const std::filesystem::path bundle = makeAppBundle(dir.path(), "Kovira.app", parts);
        if (c.content) {
            StderrCapture capture;
            EXPECT_EQ(hasAppMarker(bundle / "Contents" / "Resources" / "KOVIRA_APP"), c.accepted) << c.name;
            const std::string diagnostics = capture.text();
            if (c.accepted) {
                EXPECT_EQ(diagnostics, "") << c.name;
            } else if (c.content->size() < kAppMarkerLength) {
                EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1) << c.name << ": " << diagnostics;
            }
        }
        std::filesystem::path executable = "untouched";
        EXPECT_EQ(LinuxPlatform().validateAppBundle(bundle, executable), c.accepted ? 1 : 0) << c.name;
        EXPECT_EQ(executable, c.accepted ? bundle / "Contents" / "MacOS" / "KoviraApp" : "untouched") << c.name;
    }
}

// What this shows: a marker file that cannot be opened is refused with one line on standard error.
TEST(AppMarker, MissingFileSaysWhy) {
    TemporaryDirectory dir;
    StderrCapture capture;
    EXPECT_FALSE(hasAppMarker(dir.path() / "KOVIRA_APP"));
    const std::string diagnostics = capture.text();
    EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1) << diagnostics;
}

// What this shows: the decision over what the bundle services found, part by part.
TEST(AppBundleDecision, EachMissingPartLowersOrRefusesTheVersion) {
    TemporaryDirectory dir;
    const std::filesystem::path marker = dir.path() / "KOVIRA_APP";
    const std::filesystem::path version = dir.path() / "version.txt";
    writeFile(marker, kMarker);
    writeFile(version, "app:2400000000\n");
    const std::filesystem::path app = "/Apps/Kovira.app/Contents/MacOS/Kovira";
    struct Case {
        const char* name;
        AppBundlePaths found;
        std::int32_t appVersion;
    } cases[] = {
        {"everything", {marker, app, version}, 2},
        {"no version resource", {marker, app, std::nullopt}, 1},
        {"version resource that cannot be opened", {marker, app, dir.path() / "gone.txt"}, 1},
        {"no executable", {marker, std::nullopt, version}, 0},
        {"no marker", {std::nullopt, app, version}, 0},
        {"nothing", {}, 0},
    };
    for (const Case& c : cases) {
        std::filesystem::path executable = "untouched";
        EXPECT_EQ(appVersionOfBundle(c.found, executable), c.appVersion) << c.name;
        EXPECT_EQ(executable, c.appVersion > 0 ? app : "untouched") << c.name;
    }
}

// A sparse file of `size` bytes that begins with `start`: large, but costs no disk.
void writeSparseFile(const std::filesystem::path& path, const std::string& start, std::uintmax_t size) {
    writeFile(path, start);
    std::filesystem::resize_file(path, size);
}

// What this shows: a KOVIRA_APP or version.txt that is a FIFO, a link to
// /dev/zero, a directory or a huge file is dealt with at once, as a missing or
// damaged one is: no marker means no app, no usable version file means
// version 1. The marker's first bytes are all that is read of it however long
// it is; links to regular files are followed.
TEST(AppBundleFiles, HostileMarkerAndVersionFiles) {
    TemporaryDirectory dir;
    const std::filesystem::path elsewhere = dir.path() / "elsewhere.txt";
    writeFile(elsewhere, "app:2400000000\n");
    using Plant = std::function<void(const std::filesystem::path&)>;
    const Plant fifo = [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); };
    const Plant zero = [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); };
    const Plant folder = [](const std::filesystem::path& p) { std::filesystem::create_directory(p); };
    const std::uintmax_t threeGigabytes = std::uintmax_t{3} << 30;
    const struct {
        const char* name;
        const char* file;
        Plant plant;
        std::int32_t appVersion;
    } cases[] = {
        {"marker FIFO", kAppMarkerResource, fifo, 0},
        {"marker linked to /dev/zero", kAppMarkerResource, zero, 0},
        {"marker directory", kAppMarkerResource, folder, 0},
        {"3 GB marker", kAppMarkerResource,
         [&](const std::filesystem::path& p) { writeSparseFile(p, kMarker, threeGigabytes); }, 1},
        {"version FIFO", kVersionResource, fifo, 1},
        {"version linked to /dev/zero", kVersionResource, zero, 1},
        {"version directory", kVersionResource, folder, 1},
        {"3 GB version without a line end", kVersionResource,
         [&](const std::filesystem::path& p) { writeSparseFile(p, "app:2400000000", threeGigabytes); }, 1},
        {"version just within its limit", kVersionResource,
         [&](const std::filesystem::path& p) {
             writeFile(p, "app:2400000000\n" + std::string(kMaxVersionFileBytes - 15, '\n'));
         },
         2},
        {"version linked to a regular file", kVersionResource,
         [&](const std::filesystem::path& p) { std::filesystem::create_symlink(elsewhere, p); }, 2},
    };
    const test::Watchdog watchdog("hostile bundle files", std::chrono::seconds(30));
    int bundles = 0;
    for (const auto& c : cases) {
        const std::filesystem::path bundle =
            makeAppBundle(dir.path(), "Kovira" + std::to_string(++bundles) + ".app", genuineApp());
        const std::filesystem::path file = bundle / "Contents" / "Resources" / c.file;
        std::filesystem::remove(file);
        c.plant(file);
        StderrCapture capture;
        std::filesystem::path executable = "untouched";
        EXPECT_EQ(LinuxPlatform().validateAppBundle(bundle, executable), c.appVersion) << c.name;
        EXPECT_EQ(executable, c.appVersion > 0 ? bundle / "Contents" / "MacOS" / "KoviraApp" : "untouched") << c.name;
    }
}

class BundleLayout : public ::testing::Test {
protected:
    std::int32_t validate(const std::filesystem::path& bundle) {
        executable_ = "untouched";
        return LinuxPlatform().validateAppBundle(bundle, executable_);
    }

    TemporaryDirectory dir_;
    std::filesystem::path executable_;
};

// What this shows: a genuine bundle yields its executable as an absolute path inside Contents/MacOS.
TEST_F(BundleLayout, GenuineBundleGivesItsExecutable) {
    const std::filesystem::path bundle = makeAppBundle(dir_.path(), "Kovira.app", genuineApp());
    EXPECT_EQ(validate(bundle), 1);
    EXPECT_EQ(executable_, bundle / "Contents" / "MacOS" / "KoviraApp");

    BundleParts binary = genuineApp();
    binary.binaryInfoPlist = true;
    const std::filesystem::path binaryBundle = makeAppBundle(dir_.path(), "Binary.app", binary);
    EXPECT_EQ(validate(binaryBundle), 1) << "a binary Info.plist";
    EXPECT_EQ(executable_, binaryBundle / "Contents" / "MacOS" / "KoviraApp");

    const std::filesystem::path current = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    EXPECT_EQ(validate("Kovira.app"), 1) << "a relative bundle path";
    EXPECT_TRUE(executable_.is_absolute()) << executable_;
    std::filesystem::current_path(current);
}

// What this shows: what keeps a directory from being a usable app bundle.
TEST_F(BundleLayout, FaultyBundlesAreRefused) {
    const auto prepare = [&](const char* name, auto&& change) {
        const std::filesystem::path bundle = makeAppBundle(dir_.path(), name, genuineApp());
        change(bundle);
        return bundle;
    };
    const auto contents = [](const std::filesystem::path& bundle) { return bundle / "Contents"; };
    struct Case {
        const char* name;
        std::filesystem::path bundle;
    } cases[] = {
        {"empty path", ""},
        {"cancel marker", "!"},
        {"missing directory", dir_.path() / "Nowhere.app"},
        {"plain file", prepare("File.app", [&](const auto& b) {
             std::filesystem::remove_all(b);
             writeFile(b, "x");
         })},
        {"no Contents", prepare("Flat.app", [&](const auto& b) {
             std::filesystem::rename(contents(b), b / "Other");
         })},
        {"no Info.plist", prepare("NoPlist.app", [&](const auto& b) {
             std::filesystem::remove(contents(b) / "Info.plist");
         })},
        {"no CFBundleExecutable key", prepare("NoKey.app", [&](const auto& b) {
             writeFile(contents(b) / "Info.plist", test::infoPlistWith("CFBundleName", "KoviraApp"));
         })},
        {"executable not executable", prepare("NoExec.app", [&](const auto& b) {
             std::filesystem::permissions(contents(b) / "MacOS" / "KoviraApp", std::filesystem::perms(0644));
         })},
        {"executable is a directory", prepare("DirExec.app", [&](const auto& b) {
             std::filesystem::remove(contents(b) / "MacOS" / "KoviraApp");
             std::filesystem::create_directories(contents(b) / "MacOS" / "KoviraApp");
         })},
        {"executable named by a path", prepare("Escape.app", [&](const auto& b) {
             writeFile(contents(b) / "Info.plist", test::infoPlistWith("CFBundleExecutable", "../MacOS/KoviraApp"));
         })},
        {"Info.plist not a property list", prepare("Broken.app", [&](const auto& b) {
             writeFile(contents(b) / "Info.plist", "CFBundleExecutable = KoviraApp");
         })},
    };
    for (const Case& c : cases) {
        StderrCapture capture;
        EXPECT_EQ(validate(c.bundle), 0) << c.name;
        EXPECT_EQ(executable_, "untouched") << c.name;
    }
}

// What this shows: paths that would not fit the 1024-byte conversion buffer count as not found.
TEST_F(BundleLayout, OverlongPathsFailTheConversion) {
    std::filesystem::path deep = dir_.path();
    while (deep.native().size() < 1000) {
        deep /= std::string(100, 'd');
    }
    const std::filesystem::path bundle = makeAppBundle(deep, "Kovira.app", genuineApp());
    ASSERT_GE((bundle / "Contents/Resources/KOVIRA_APP").native().size(), kPathBufferSize);
    EXPECT_EQ(findAppBundlePaths(bundle).markerResource, std::nullopt);
    EXPECT_EQ(validate(bundle), 0);

    // 1023 bytes still fit, 1024 do not.
    EXPECT_TRUE(fitsPathBuffer(std::string(1023, 'p')));
    EXPECT_FALSE(fitsPathBuffer(std::string(1024, 'p')));
}

}  // namespace
}  // namespace kovira

namespace kovira {
namespace {

// What this shows: the stand-in apps the build lays out pass the check, each with its status interface.
TEST(BuiltAppBundles, PassTheAppCheckWithTheirStatusInterface) {
    const struct {
        std::filesystem::path bundle;
        const char* executable;
        std::int32_t appVersion;
    } cases[] = {
        {test::kTestAppBundleDir, "KoviraTestApp", 1},
        {test::kReferenceAppBundleDir, "KoviraApp", 2},
    };
    for (const auto& c : cases) {
        std::filesystem::path executable;
        EXPECT_EQ(LinuxPlatform().validateAppBundle(c.bundle, executable), c.appVersion) << c.bundle;
        EXPECT_EQ(executable, c.bundle / "Contents" / "MacOS" / c.executable) << c.bundle;
    }
}

}  // namespace
}  // namespace kovira
