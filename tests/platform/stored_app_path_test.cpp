// The stored app path file in the plug-in's resources.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "kovira/build_config.h"
#include "platform/stored_app_path.h"
#include "platform/user_settings_dir.h"
#include "tests/platform/scripted_platform.h"
#include "tests/support/file_text.h"
#include "tests/support/other_user.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/watchdog.h"

namespace kovira {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable (or removes it) for one test, then puts it back.
class EnvironmentValue {
public:
    EnvironmentValue(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        apply(value);
    }
    EnvironmentValue(const EnvironmentValue&) = delete;
    EnvironmentValue& operator=(const EnvironmentValue&) = delete;
    ~EnvironmentValue() { apply(old_); }

private:
    void apply(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    const char* name_;
    std::optional<std::string> old_;
};

class StoredAppPath : public ::testing::Test {
protected:
    fs::path storedFile() const { return resources_.path() / kStoredPathFileName; }
    fs::path userFile() const { return config_.path() / kBundleIdentifier / kStoredPathFileName; }

    test::TemporaryDirectory resources_;
    test::ScriptedPlatform platform_{resources_.path()};
    // Never the real user's folders.
    test::TemporaryDirectory config_;
    EnvironmentValue home_{"HOME", (config_.path() / "home").string()};
    EnvironmentValue xdg_{"XDG_CONFIG_HOME", config_.path().string()};
};

// What this shows: without a file there is no path, and nothing is said.
TEST_F(StoredAppPath, NoFileGivesEmptyPath) {
    test::StderrCapture capture;
    EXPECT_EQ(platform_.readStoredAppPath(), "");
    EXPECT_EQ(capture.text(), "");
    EXPECT_TRUE(platform_.messages.empty());
}

// What this shows: the first line is the path, with trailing white space removed and leading kept.
TEST_F(StoredAppPath, FirstLineTrimmedAtTheEnd) {
    const struct {
        const char* name;
        std::string content;
        std::string path;
    } cases[] = {
        {"no line end", "/Applications/Kovira.app", "/Applications/Kovira.app"},
        {"CR LF", "/Applications/Kovira.app\r\n", "/Applications/Kovira.app"},
        {"trailing spaces and tabs", "/Applications/Kovira.app \t \t", "/Applications/Kovira.app"},
        {"vertical tab and form feed", "/Applications/Kovira.app\v\f", "/Applications/Kovira.app"},
        {"leading spaces kept", "  /Applications/Kovira.app", "  /Applications/Kovira.app"},
        {"second line ignored", "/Applications/Kovira.app\n/Other/Kovira.app\n", "/Applications/Kovira.app"},
        {"only a line feed", "\n", ""},
        {"empty file", "", ""},
        {"bytes above 0x7F are not space", "/Apps/Kovira\xA0\x85", "/Apps/Kovira\xA0\x85"},
        {"UTF-8 name", "/Applications/K\xC3\xB6vira.app\n", "/Applications/K\xC3\xB6vira.app"},
    };
    for (const auto& c : cases) {
        test::writeFile(storedFile(), c.content);
        EXPECT_EQ(platform_.readStoredAppPath().native(), c.path) << c.name;
    }
}

// What this shows: a stored path reads back byte for byte, with no line end and no remainder of a longer one.
TEST_F(StoredAppPath, StoreReplacesTheWholeFile) {
    platform_.storeAppPath("/Applications/Some Longer Folder/Kovira.app");
    EXPECT_EQ(test::readFile(storedFile()), "/Applications/Some Longer Folder/Kovira.app");
    platform_.storeAppPath("/Apps/Kovira.app");
    EXPECT_EQ(test::readFile(storedFile()), "/Apps/Kovira.app");
    EXPECT_EQ(platform_.readStoredAppPath(), "/Apps/Kovira.app");
}

// What this shows: an unwritable or unreadable location is neither an exception nor a message.
TEST_F(StoredAppPath, UnusableLocationIsSilent) {
    test::ScriptedPlatform nowhere(resources_.path() / "missing" / "Resources");
    // No settings folder can be made under a file either.
    test::writeFile(config_.path() / "file", "");
    EnvironmentValue xdg("XDG_CONFIG_HOME", (config_.path() / "file").string());
    test::StderrCapture capture;
    EXPECT_NO_THROW(nowhere.storeAppPath("/Apps/Kovira.app"));
    EXPECT_EQ(nowhere.readStoredAppPath(), "");
    std::filesystem::create_directories(storedFile());  // a directory where the file should be
    EXPECT_EQ(platform_.readStoredAppPath(), "");
    EXPECT_NO_THROW(platform_.storeAppPath("/Apps/Kovira.app"));
    EXPECT_EQ(capture.text(), "");
    EXPECT_TRUE(nowhere.messages.empty());
}

// What this shows: the user's settings folder is found from XDG_CONFIG_HOME when
// it is absolute, else from HOME, and never without a home.
TEST_F(StoredAppPath, UserSettingsFolderComesFromXdgConfigHomeOrHome) {
    const fs::path home = config_.path() / "home";
    const struct {
        const char* name;
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::optional<fs::path> folder;
    } cases[] = {
        {"XDG_CONFIG_HOME", config_.path().string(), home.string(), config_.path() / kBundleIdentifier},
        {"no XDG_CONFIG_HOME", std::nullopt, home.string(), home / ".config" / kBundleIdentifier},
        {"relative XDG_CONFIG_HOME", "relative/config", home.string(), home / ".config" / kBundleIdentifier},
        {"empty XDG_CONFIG_HOME", "", home.string(), home / ".config" / kBundleIdentifier},
    };
    for (const auto& c : cases) {
        EnvironmentValue xdg("XDG_CONFIG_HOME", c.xdg);
        EnvironmentValue homeValue("HOME", c.home);
        EXPECT_EQ(userSettingsDir(), c.folder) << c.name;
    }
}

// Runs `body` as a user without write access to the bundle: nobody when the
// test runs as root (who may write anywhere), else the test's own user.
template <typename Body>
void withoutBundleWrites(const fs::path& resources, const fs::path& scratch, Body body) {
    ::chmod(resources.c_str(), 0555);
    const bool root = ::geteuid() == 0;
    if (root) {
        // nobody must reach and write the settings folder.
        fs::permissions(scratch, fs::perms::all);
        ASSERT_EQ(test::becomeNobody(), 0);
    }
    body();
    if (root) {
        ASSERT_EQ(test::becomeRoot(), 0);
    }
    ::chmod(resources.c_str(), 0755);
}

// What this shows: where the bundle cannot be written, the path goes to the
// user's settings folder and is read back from there; the bundle's own file,
// when there is one, is read first and written first.
TEST_F(StoredAppPath, ReadOnlyBundleFallsBackToUserFolder) {
    withoutBundleWrites(resources_.path(), config_.path(), [&] {
        platform_.storeAppPath("/Applications/K\xC3\xB6vira.app");
        EXPECT_FALSE(fs::exists(storedFile()));
        EXPECT_EQ(test::readFile(userFile()), "/Applications/K\xC3\xB6vira.app");
        EXPECT_EQ(platform_.readStoredAppPath(), "/Applications/K\xC3\xB6vira.app");
    });
    // A writable bundle again: its file is written and wins.
    platform_.storeAppPath("/Apps/Kovira.app");
    EXPECT_EQ(test::readFile(storedFile()), "/Apps/Kovira.app");
    EXPECT_EQ(test::readFile(userFile()), "/Applications/K\xC3\xB6vira.app");
    EXPECT_EQ(platform_.readStoredAppPath(), "/Apps/Kovira.app");
    // An empty bundle file gives way to the user's.
    test::writeFile(storedFile(), "\n");
    EXPECT_EQ(platform_.readStoredAppPath(), "/Applications/K\xC3\xB6vira.app");
    EXPECT_TRUE(platform_.messages.empty());
}

// What this shows: a stale path left in a bundle that can no longer be written
// (installed by someone else, or protected since) does not hide the path
// chosen since, which only the user's folder holds; without one it still counts.
TEST_F(StoredAppPath, StaleFileInAReadOnlyBundle) {
    test::writeFile(storedFile(), "/Old/Kovira.app");
    ::chmod(storedFile().c_str(), 0444);
    withoutBundleWrites(resources_.path(), config_.path(), [&] {
        EXPECT_EQ(platform_.readStoredAppPath(), "/Old/Kovira.app");
        platform_.storeAppPath("/New/Kovira.app");
        EXPECT_EQ(test::readFile(storedFile()), "/Old/Kovira.app");
        EXPECT_EQ(platform_.readStoredAppPath(), "/New/Kovira.app");
    });
    ::chmod(storedFile().c_str(), 0644);
}

// Names in a folder other than the given ones: temporaries left behind.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// What this shows: whatever is planted under the stored file's name is read
// at once as no path when it is not a regular file of a path's size (a FIFO
// would block the Start, /dev/zero never ends), and is replaced by a regular
// file on the next store, never written through; a directory there sends the
// path to the user's folder. No temporary stays behind.
TEST_F(StoredAppPath, HostileFilesAtTheName) {
    const fs::path victim = config_.path() / "victim.txt";
    const struct {
        const char* name;
        std::function<void(const fs::path&)> plant;
        const char* read;    // what readStoredAppPath gives with it in place
        bool replacedByStore;  // false: the path goes to the user's folder
    } cases[] = {
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "", true},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "", true},
        {"directory", [](const fs::path& p) { fs::create_directory(p); }, "", false},
        {"oversized file",
         [](const fs::path& p) { test::writeFile(p, "/Apps/Kovira.app\n" + std::string(kMaxStoredPathFileBytes, '#')); },
         "", true},
        {"link to another file",
         [&](const fs::path& p) {
             test::writeFile(victim, "/Victim/Kovira.app");
             fs::create_symlink(victim, p);
         },
         "/Victim/Kovira.app", true},
    };
    const test::Watchdog watchdog("stored path with hostile files", std::chrono::seconds(30));
    for (const auto& c : cases) {
        fs::remove_all(storedFile());
        fs::remove_all(userFile().parent_path());
        c.plant(storedFile());
        EXPECT_EQ(platform_.readStoredAppPath().native(), c.read) << c.name;
        platform_.storeAppPath("/Apps/Kovira.app");
        if (c.replacedByStore) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(storedFile()))) << c.name;
            EXPECT_EQ(test::readFile(storedFile()), "/Apps/Kovira.app") << c.name;
        } else {
            EXPECT_EQ(test::readFile(userFile()), "/Apps/Kovira.app") << c.name;
        }
        EXPECT_EQ(platform_.readStoredAppPath(), "/Apps/Kovira.app") << c.name;
        EXPECT_EQ(namesIn(resources_.path()), std::set<std::string>{kStoredPathFileName}) << c.name;
    }
    EXPECT_EQ(test::readFile(victim), "/Victim/Kovira.app");
    EXPECT_TRUE(platform_.messages.empty());
}

// What this shows: with the user's folder as the place (Apple's, where a
// written file would break the bundle's seal), the path is written only
// there, even into a writable bundle, and read from there first; the bundle's
// copy (an earlier version's or an installer's) counts only when the user's
// file is missing or empty.
TEST_F(StoredAppPath, UserFolderPlaceNeverWritesTheBundle) {
    platform_.place = StoredPathPlace::userFolder;
    test::writeFile(storedFile(), "/Installed/Kovira.app");
    EXPECT_EQ(platform_.readStoredAppPath(), "/Installed/Kovira.app");
    platform_.storeAppPath("/Chosen/Kovira.app");
    EXPECT_EQ(test::readFile(storedFile()), "/Installed/Kovira.app");
    EXPECT_EQ(test::readFile(userFile()), "/Chosen/Kovira.app");
    EXPECT_EQ(platform_.readStoredAppPath(), "/Chosen/Kovira.app");
    test::writeFile(userFile(), "\n");
    EXPECT_EQ(platform_.readStoredAppPath(), "/Installed/Kovira.app");
    fs::remove(storedFile());
    platform_.storeAppPath("/Chosen/Kovira.app");
    EXPECT_FALSE(fs::exists(storedFile()));
    EXPECT_EQ(namesIn(resources_.path()), std::set<std::string>{});
    EXPECT_EQ(namesIn(userFile().parent_path()), std::set<std::string>{kStoredPathFileName});
    // A link planted in the user's folder is replaced, not written through.
    const fs::path victim = config_.path() / "victim.txt";
    test::writeFile(victim, "keep");
    fs::remove(userFile());
    fs::create_symlink(victim, userFile());
    platform_.storeAppPath("/Apps/Kovira.app");
    EXPECT_EQ(test::readFile(victim), "keep");
    EXPECT_FALSE(fs::is_symlink(userFile()));
    EXPECT_EQ(platform_.readStoredAppPath(), "/Apps/Kovira.app");
    EXPECT_TRUE(platform_.messages.empty());
}

}  // namespace
}  // namespace kovira
