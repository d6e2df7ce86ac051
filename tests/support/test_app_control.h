// Drives KoviraTestApp from a test: a private copy of its bundle, the script
// the app runs (one action a line, see app/test_app/test_app_main.cpp), and
// the report it writes.
//
//   TestAppBundle app = TestAppBundle::copyTo(dir, {.versionText = kOutFdVersionText});
//   app.script({"report " + (dir / "report.txt").string(), "status 1", "status n", "exit 0"});
//   ... launch app.executablePath() ...
//   TestAppReport report = TestAppReport::read(dir / "report.txt");
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kovira::test {

inline constexpr char kTestAppExecutableName[] = "KoviraTestApp";
// version.txt contents that select the "--outfd" form, and the standard-output form.
inline constexpr char kOutFdVersionText[] = "app: 2308120749\n";
inline constexpr char kStdoutVersionText[] = "app: 2308120748\n";
// Exit codes of the test app for a broken script or command line, for a failed
// check, and for an action this system cannot do (punch-segment off Linux).
inline constexpr int kTestAppBrokenScriptExitCode = 96;
inline constexpr int kTestAppCheckFailedExitCode = 97;
inline constexpr int kTestAppUnavailableExitCode = 98;

struct TestAppOptions {
    // Contents of Contents/Resources/version.txt; none when absent.
    std::optional<std::string> versionText;
    // Replaces Contents/Resources/KOVIRA_APP when set.
    std::optional<std::string> markerText;
    // Name of the copied bundle directory.
    std::string bundleName = "KoviraTestApp.app";
};

class TestAppBundle {
public:
    // Copies the built bundle into `directory`; throws std::runtime_error when it is not built.
    static TestAppBundle copyTo(const std::filesystem::path& directory, const TestAppOptions& options = {});

    const std::filesystem::path& bundlePath() const { return bundle_; }
    std::filesystem::path executablePath() const;
    std::filesystem::path resourcesDir() const;

    // What the app does on its next runs, one action a line; replaces the previous
    // script. The app reads it some time after its start: apps that run at the
    // same time need bundles of their own.
    void script(const std::vector<std::string>& actions) const;

private:
    explicit TestAppBundle(std::filesystem::path bundle) : bundle_(std::move(bundle)) {}

    std::filesystem::path bundle_;
};

struct ReportedDescriptor {
    bool closeOnExec = false;
    std::string kind;    // pipe, tty, file, char, socket, directory, other
    // Linux: the /proc/self/fd link, e.g. "pipe:[123]" or "/dev/shm/kovira-... (deleted)";
    // macOS: the path fcntl gives, or a shared-memory object's name ("/kovira-...");
    // isSegmentTarget tells a segment's.
    std::string target;
};


// What the app found at its "report" action.
struct TestAppReport {
    std::vector<std::string> argv;
    std::string cwd;
    std::string stdinKind;   // as ReportedDescriptor::kind, or "closed"
    std::string stdoutKind;
    // Signal numbers, ascending, separated by spaces; empty for none.
    std::string blockedSignals;
    std::string ignoredSignals;
    std::map<int, ReportedDescriptor> descriptors;

    // Throws std::runtime_error when the file is missing or malformed.
    static TestAppReport read(const std::filesystem::path& path);
    bool isOpen(int descriptor) const { return descriptors.count(descriptor) != 0; }
};

}  // namespace kovira::test
