// The fault matrix: damaged app bundles, damaged stored path files and apps
// that misbehave, each through the real module, the simulated host and the
// test app. Whatever happens, the host keeps running, the document stays as it
// was unless the retouch succeeded, and nothing is left behind.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kovira/build_config.h"
#include "tests/reliability/start_probe.h"
#include "tests/support/file_text.h"
#include "tests/support/other_user.h"

namespace kovira::test {
namespace {

namespace fs = std::filesystem;

// What a case does to the app bundle or to the stored path file before the Start.
enum class Damage {
    None,
    ExecutableWithoutExecuteBit,  // 0644: no bundle check accepts it
    ExecutableNotAProgram,        // 0755 text the kernel refuses to run
    ExecutableWithoutInterpreter, // 0755 script whose interpreter does not exist
    MarkerMissing,
    MarkerIsDirectory,            // unreadable, even for root
    VersionIsDirectory,
    StoredPathIsDirectory,
    // Planted to hold the Start: a FIFO blocks an open, /dev/zero never ends.
    MarkerIsFifo,
    MarkerLinksToDevZero,
    VersionIsFifo,
    VersionLinksToDevZero,
    VersionHugeWithoutLineEnd,  // 3 GB, sparse
    StoredPathIsFifo,
    StoredPathLinksToDevZero,
    InfoPlistIsFifo,
};

struct FaultCase {
    const char* name;
    std::vector<std::string> script;         // "{report}" becomes the report file
    std::optional<std::string> versionText;  // none: no version.txt
    std::optional<std::string> markerText;   // none: the genuine marker
    std::optional<std::string> storedPath;   // none: the app bundle's path
    Damage damage;
    int16 result;
    std::vector<std::string> shown;  // lines that must reach standard error
    bool retouched;                  // the document must hold the inverted image
    std::optional<bool> outFd;       // checked from the report: the app got --outfd
};

const std::vector<std::string> kRetouch = {"report {report}", "map", "invert-image", "status 1", "status n",
                                           "exit 0"};

std::string thousandsOfLines(bool withColons) {
    std::string text;
    for (int line = 0; line < 5000; ++line) {
        text += withColons ? "key" + std::to_string(line) + ": value\n" : "line " + std::to_string(line) + "\n";
    }
    return text + "app: 2308120749\n";
}

std::string binaryBytes() {
    std::string bytes;
    for (int i = 0; i < 4096; ++i) {
        bytes += static_cast<char>((i * 167 + 13) % 256 == ':' ? 0 : (i * 167 + 13) % 256);
    }
    return bytes;
}

std::vector<FaultCase> faultCases() {
    const std::string hugeLine(1 << 20, 'a');
    return {
        // The app bundle.
        {"app path without execute permission", kRetouch, {}, {}, {}, Damage::ExecutableWithoutExecuteBit,
         userCanceledErr, {}, false, {}},
        {"app path not a program", kRetouch, {}, {}, {}, Damage::ExecutableNotAProgram, -1,
         {"exec() failed: Exec format error"}, false, {}},
        {"app path a script for a missing interpreter", kRetouch, {}, {}, {}, Damage::ExecutableWithoutInterpreter,
         -1, {"exec() failed: No such file or directory"}, false, {}},
        {"KOVIRA_APP missing", kRetouch, {}, {}, {}, Damage::MarkerMissing, userCanceledErr, {}, false, {}},
        {"KOVIRA_APP of 7 bytes", kRetouch, {}, std::string("KVRAPP0"), {}, Damage::None, userCanceledErr, {},
         false, {}},
        {"KOVIRA_APP empty", kRetouch, {}, std::string(), {}, Damage::None, userCanceledErr, {}, false, {}},
        {"KOVIRA_APP unreadable (a directory)", kRetouch, {}, {}, {}, Damage::MarkerIsDirectory,
         userCanceledErr, {}, false, {}},
        // version.txt.
        {"version.txt garbage", kRetouch, std::string("no colon here\n\t\r\n::::\nappp: 9\n"), {}, {},
         Damage::None, noErr, {}, true, false},
        {"version.txt binary", kRetouch, binaryBytes(), {}, {}, Damage::None, noErr, {}, true, false},
        {"version.txt huge number", kRetouch, std::string("app: 99999999999999999999999999999999\n"), {}, {},
         Damage::None, noErr, {}, true, true},
        {"version.txt huge number of digits", kRetouch, "app: " + std::string(100000, '9') + "\n", {}, {},
         Damage::None, noErr, {}, true, true},
        {"version.txt thousands of entries", kRetouch, thousandsOfLines(true), {}, {}, Damage::None, noErr, {},
         true, true},
        {"version.txt thousands of lines without a colon", kRetouch, thousandsOfLines(false), {}, {},
         Damage::None, noErr, {}, true, true},
        {"version.txt unreadable (a directory)", kRetouch, {}, {}, {}, Damage::VersionIsDirectory, noErr, {},
         true, false},
        {"KOVIRA_APP a FIFO", kRetouch, {}, {}, {}, Damage::MarkerIsFifo, userCanceledErr, {}, false, {}},
        {"KOVIRA_APP linked to /dev/zero", kRetouch, {}, {}, {}, Damage::MarkerLinksToDevZero, userCanceledErr, {},
         false, {}},
        {"Info.plist a FIFO", kRetouch, {}, {}, {}, Damage::InfoPlistIsFifo, userCanceledErr, {}, false, {}},
        {"version.txt a FIFO", kRetouch, {}, {}, {}, Damage::VersionIsFifo, noErr, {}, true, false},
        {"version.txt linked to /dev/zero", kRetouch, {}, {}, {}, Damage::VersionLinksToDevZero, noErr, {}, true,
         false},
        {"version.txt of 3 GB without a line end", kRetouch, {}, {}, {}, Damage::VersionHugeWithoutLineEnd, noErr,
         {}, true, false},
        // The stored path file.
        {"stored path garbage", kRetouch, {}, {}, std::string("garbage, not a path\n"), Damage::None,
         userCanceledErr, {}, false, {}},
        {"stored path binary", kRetouch, {}, {}, binaryBytes(), Damage::None, userCanceledErr, {}, false, {}},
        {"stored path with a huge first line", kRetouch, {}, {}, hugeLine + "\n{bundle}\n", Damage::None,
         userCanceledErr, {}, false, {}},
        {"stored path a directory", kRetouch, {}, {}, {}, Damage::StoredPathIsDirectory, userCanceledErr, {},
         false, {}},
        {"stored path a FIFO", kRetouch, {}, {}, {}, Damage::StoredPathIsFifo, userCanceledErr, {}, false, {}},
        {"stored path linked to /dev/zero", kRetouch, {}, {}, {}, Damage::StoredPathLinksToDevZero,
         userCanceledErr, {}, false, {}},
        {"stored path with CR LF and trailing blanks", kRetouch, {}, {}, std::string("{bundle} \t\r\n"),
         Damage::None, noErr, {}, true, {}},
        // The app's behaviour.
        {"app exits before its status", {"map", "exit 0"}, {}, {}, {}, Damage::None, -1,
         {"IPC pipe read error"}, false, {}},
        {"app killed by SIGKILL mid-session", {"map", "sleep 50", "signal 9"}, {}, {}, {}, Damage::None, -1,
         {"IPC pipe read error"}, false, {}},
        {"app dies by SIGSEGV mid-session", {"map", "invert-image", "signal 11"}, {}, {}, {}, Damage::None, -1,
         {"IPC pipe read error"}, false, {}},
        {"app closes its status channel and runs on", {"close-status", "sleep 300", "exit 0"}, {}, {}, {},
         Damage::None, -1, {"IPC pipe read error"}, false, {}},
        {"unknown status, app keeps running", {"map", "invert-image", "status A", "sleep 60000"}, {}, {}, {},
         Damage::None, -1, {"Unknown status code from child: A", "child process was abandoned, killing it"},
         false, {}},
        {"unknown status byte 0xff", {"status \\xff", "exit 0"}, {}, {}, {}, Damage::None, -1,
         {"Unknown status code from child: \xff"}, false, {}},
        {"'0', then the app keeps running", {"status 0", "sleep 1000", "exit 0"}, {}, {}, {}, Damage::None,
         userCanceledErr, {}, false, {}},
        {"'1', then no style", {"map", "invert-image", "status 1", "exit 0"}, {}, {}, {}, Damage::None, noErr,
         {"Kovira haven't sent retouch style"}, true, {}},
        {"'1', then garbage", {"map", "invert-image", "status 1", "status \\x00garbage", "exit 0"}, {}, {}, {},
         Damage::None, noErr, {}, true, {}},
        {"'1', then killed before the style", {"map", "invert-image", "status 1", "signal 9"}, {}, {}, {},
         Damage::None, noErr, {"Kovira haven't sent retouch style"}, true, {}},
    };
}

void applyDamage(const StartProbe& probe, const FaultCase& c) {
    const fs::path resources = probe.app().resourcesDir();
    const fs::path executable = probe.app().executablePath();
    switch (c.damage) {
        case Damage::None:
            break;
        case Damage::ExecutableWithoutExecuteBit:
            fs::permissions(executable, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                            fs::perms::others_read);
            break;
        case Damage::ExecutableNotAProgram:
        case Damage::ExecutableWithoutInterpreter:
            writeFile(executable, c.damage == Damage::ExecutableNotAProgram ? "this is not a program\n"
                                                                             : "#!/nonexistent/kovira-shell\n");
            fs::permissions(executable, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
            break;
        case Damage::MarkerMissing:
            fs::remove(resources / "KOVIRA_APP");
            break;
        case Damage::MarkerIsDirectory:
            fs::remove(resources / "KOVIRA_APP");
            fs::create_directory(resources / "KOVIRA_APP");
            break;
        case Damage::VersionIsDirectory:
            fs::remove(resources / "version.txt");
            fs::create_directory(resources / "version.txt");
            break;
        case Damage::StoredPathIsDirectory:
            fs::remove(probe.plugin().storedPathFile());
            fs::create_directory(probe.plugin().storedPathFile());
            break;
        case Damage::MarkerIsFifo:
        case Damage::VersionIsFifo:
        case Damage::StoredPathIsFifo:
        case Damage::InfoPlistIsFifo: {
            const fs::path file = c.damage == Damage::MarkerIsFifo    ? resources / "KOVIRA_APP"
                                  : c.damage == Damage::VersionIsFifo ? resources / "version.txt"
                                  : c.damage == Damage::InfoPlistIsFifo
                                      ? probe.app().bundlePath() / "Contents" / "Info.plist"
                                      : probe.plugin().storedPathFile();
            fs::remove(file);
            ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
            break;
        }
        case Damage::MarkerLinksToDevZero:
        case Damage::VersionLinksToDevZero:
        case Damage::StoredPathLinksToDevZero: {
            const fs::path file = c.damage == Damage::MarkerLinksToDevZero    ? resources / "KOVIRA_APP"
                                  : c.damage == Damage::VersionLinksToDevZero ? resources / "version.txt"
                                                                              : probe.plugin().storedPathFile();
            fs::remove(file);
            fs::create_symlink("/dev/zero", file);
            break;
        }
        case Damage::VersionHugeWithoutLineEnd:
            writeFile(resources / "version.txt", "app: 2308120749");
            fs::resize_file(resources / "version.txt", std::uintmax_t{3} << 30);
            break;
    }
    if (c.storedPath) {
        writeFile(probe.plugin().storedPathFile(), replaced(*c.storedPath, "{bundle}", probe.app().bundlePath()));
    }
}

// Whether the app was given the status pipe as --outfd, from its report.
void expectStatusChannel(const StartProbe& probe, bool outFd, const char* name) {
    const TestAppReport report = TestAppReport::read(probe.reportPath());
    EXPECT_EQ(report.argv.size() >= 2 && report.argv[report.argv.size() - 2] == "--outfd", outFd)
        << name << ": " << testing::PrintToString(report.argv);
}

// What this shows: every case of the matrix ends with its result code and its
// message, the document untouched unless the app succeeded, the host's handles
// and suites balanced, and no child, zombie, descriptor or segment name left.
TEST(FaultMatrix, EveryCaseEndsCleanly) {
    for (const FaultCase& c : faultCases()) {
        SCOPED_TRACE(c.name);
        TestAppOptions appOptions;
        appOptions.versionText = c.versionText;
        appOptions.markerText = c.markerText;
        StartProbe probe(appOptions);
        applyDamage(probe, c);
        // Reading a planted FIFO or /dev/zero would hold the test itself.
        const bool storedPathPlanted =
            c.damage == Damage::StoredPathIsFifo || c.damage == Damage::StoredPathLinksToDevZero;
        const std::string storedBefore =
            storedPathPlanted ? std::string() : probe.plugin().storedAppPath().value_or("(none)");
        std::vector<std::string> script;
        for (const std::string& action : c.script) {
            script.push_back(replaced(action, "{report}", probe.reportPath().string()));
        }

        const StartResult outcome = probe.start(script);

        EXPECT_EQ(outcome.result, c.result) << c.name << "\n" << outcome.messages;
        for (const std::string& message : c.shown) {
            EXPECT_THAT(lines(outcome.messages), testing::Contains(message)) << c.name << "\n" << outcome.messages;
        }
        const host::Document original = faultDocument();
        EXPECT_TRUE(outcome.document == (c.retouched ? invertedColours(original) : original))
            << c.name << ": the document is " << (outcome.document == original ? "untouched" : "changed");
        EXPECT_THAT(outcome.violations, testing::ElementsAre()) << c.name;
        EXPECT_EQ(outcome.leftovers, "") << c.name;
        if (c.outFd) {
            expectStatusChannel(probe, *c.outFd, c.name);
        }
        if (c.result != noErr && !storedPathPlanted) {
            EXPECT_EQ(probe.plugin().storedAppPath().value_or("(none)"), storedBefore)
                << c.name << ": a failed Start must not change the stored path";
        }
        if (c.damage == Damage::StoredPathIsDirectory) {
            EXPECT_TRUE(fs::is_directory(probe.plugin().storedPathFile())) << c.name;
        }
        if (storedPathPlanted) {
            EXPECT_FALSE(fs::is_regular_file(probe.plugin().storedPathFile())) << c.name << ": nothing was chosen";
        }
    }
}

enum class Unreadable { StoredPath, Marker, Version };

struct UnreadableCase {
    const char* name;
    Unreadable file;
    int16 result;
    bool retouched;
    std::optional<bool> outFd;
};


// What this shows: files the host's user may not read count as absent: an
// unreadable stored path or marker sends the user to the chooser (cancelled
// here, no terminal), an unreadable version.txt gives the standard-output form.
// As root every file is readable, so the host runs as nobody for the Start.
TEST(FaultMatrix, UnreadableFilesCountAsAbsent) {
    const UnreadableCase cases[] = {
        {"stored path unreadable", Unreadable::StoredPath, userCanceledErr, false, {}},
        {"KOVIRA_APP unreadable", Unreadable::Marker, userCanceledErr, false, {}},
        {"version.txt unreadable", Unreadable::Version, noErr, true, false},
    };
    for (const UnreadableCase& c : cases) {
        SCOPED_TRACE(c.name);
        StartProbe probe;
        // The other user must reach the bundles and may write the app's report.
        fs::permissions(probe.directory().path(), fs::perms::all);
        const fs::path file = c.file == Unreadable::StoredPath ? probe.plugin().storedPathFile()
                              : c.file == Unreadable::Marker   ? probe.app().resourcesDir() / "KOVIRA_APP"
                                                               : probe.app().resourcesDir() / "version.txt";
        fs::permissions(file, fs::perms::none);
        if (geteuid() == 0) {
            probe.beforeStart = [](FilterRecord*) { ASSERT_EQ(becomeNobody(), 0); };
            probe.afterStart = [] { ASSERT_EQ(becomeRoot(), 0); };
        }

        const StartResult outcome = probe.start(
            {"report " + probe.reportPath().string(), "map", "invert-image", "status 1", "status n", "exit 0"});

        EXPECT_EQ(geteuid() == 0 || getuid() != 0, true) << "privileges were not restored";
        EXPECT_EQ(outcome.result, c.result) << c.name << "\n" << outcome.messages;
        EXPECT_TRUE(outcome.document == (c.retouched ? invertedColours(faultDocument()) : faultDocument()))
            << c.name;
        EXPECT_THAT(outcome.violations, testing::ElementsAre()) << c.name;
        EXPECT_EQ(outcome.leftovers, "") << c.name;
        if (c.outFd) {
            expectStatusChannel(probe, *c.outFd, c.name);
        }
        if (c.file == Unreadable::StoredPath) {
            fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
            EXPECT_EQ(probe.plugin().storedAppPath(), probe.app().bundlePath().string()) << "the file was rewritten";
        }
    }
}

enum class BundleFile { Absent, Fifo };

// What this shows: a plug-in whose bundle the host's user cannot write finds
// the app through the path kept in the user's settings folder, also when a
// FIFO sits where the bundle's file would be (it is not read, so the Start
// does not hang). As root the bundle is writable, so the host runs as nobody.
TEST(FaultMatrix, StoredPathInTheUserFolder) {
    const struct {
        const char* name;
        BundleFile bundleFile;
    } cases[] = {
        {"read-only bundle without a stored file", BundleFile::Absent},
        {"FIFO where the bundle's stored file would be", BundleFile::Fifo},
    };
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config, nullptr) << "the test entry sets a scratch XDG_CONFIG_HOME";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartProbe probe;
        fs::permissions(probe.directory().path(), fs::perms::all);
        const fs::path bundleFile = probe.plugin().storedPathFile();
        fs::remove(bundleFile);
        if (c.bundleFile == BundleFile::Fifo) {
            ASSERT_EQ(mkfifo(bundleFile.c_str(), 0666), 0);
        }
        const fs::path userFile = fs::path(config) / kBundleIdentifier / bundleFile.filename();
        writeFile(userFile, probe.app().bundlePath().native());
        fs::permissions(fs::path(config), fs::perms::all);
        fs::permissions(userFile.parent_path(), fs::perms::all);
        fs::permissions(userFile, fs::perms::all);
        fs::permissions(probe.plugin().resourcesDir(), fs::perms::owner_read | fs::perms::owner_exec |
                                                           fs::perms::group_read | fs::perms::group_exec |
                                                           fs::perms::others_read | fs::perms::others_exec);
        if (geteuid() == 0) {
            probe.beforeStart = [](FilterRecord*) { ASSERT_EQ(becomeNobody(), 0); };
            probe.afterStart = [] { ASSERT_EQ(becomeRoot(), 0); };
        }

        const StartResult outcome = probe.start(
            {"report " + probe.reportPath().string(), "map", "invert-image", "status 1", "status n", "exit 0"});

        fs::permissions(probe.plugin().resourcesDir(), fs::perms::owner_all, fs::perm_options::add);
        EXPECT_EQ(outcome.result, noErr) << outcome.messages;
        EXPECT_TRUE(outcome.document == invertedColours(faultDocument()));
        EXPECT_THAT(outcome.violations, testing::ElementsAre());
        EXPECT_EQ(outcome.leftovers, "");
        fs::remove(userFile);
    }
}

}  // namespace
}  // namespace kovira::test
