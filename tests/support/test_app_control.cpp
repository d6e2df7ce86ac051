// Drives KoviraTestApp from a test: bundle copy, script, report.
#include "tests/support/test_app_control.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/build_paths.h"
#include "tests/support/file_text.h"

namespace kovira::test {

namespace fs = std::filesystem;

TestAppBundle TestAppBundle::copyTo(const fs::path& directory, const TestAppOptions& options) {
    const fs::path built = kTestAppBundleDir;
    if (!fs::exists(fs::path(built) / "Contents" / "MacOS" / kTestAppExecutableName)) {
        throw std::runtime_error("the test app is not built: " + built.string());
    }
    const fs::path bundle = directory / options.bundleName;
    fs::remove_all(bundle);
    fs::create_directories(directory);
    fs::copy(built, bundle, fs::copy_options::recursive);
    const TestAppBundle result(bundle);
    fs::remove(result.resourcesDir() / "test_script.txt");
    fs::remove(result.resourcesDir() / "version.txt");
    if (options.versionText) {
        writeFile(result.resourcesDir() / "version.txt", *options.versionText);
    }
    if (options.markerText) {
        writeFile(result.resourcesDir() / "KOVIRA_APP", *options.markerText);
    }
    return result;
}

fs::path TestAppBundle::executablePath() const {
    return bundle_ / "Contents" / "MacOS" / kTestAppExecutableName;
}

fs::path TestAppBundle::resourcesDir() const {
    return bundle_ / "Contents" / "Resources";
}

void TestAppBundle::script(const std::vector<std::string>& actions) const {
    std::string text;
    for (const auto& action : actions) {
        text += action + '\n';
    }
    writeFile(resourcesDir() / "test_script.txt", text);
}

TestAppReport TestAppReport::read(const fs::path& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("no test app report at " + path.string());
    }
    TestAppReport report;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        const auto rest = [&words] {
            std::string text;
            std::getline(words >> std::ws, text);
            return text;
        };
        if (key == "argv") {
            std::size_t index = 0;
            words >> index;
            words.get();  // the one separating space; the argument may itself start with spaces
            std::string text;
            std::getline(words, text);
            report.argv.resize(std::max(report.argv.size(), index + 1));
            report.argv[index] = text;
        } else if (key == "cwd") {
            report.cwd = rest();
        } else if (key == "stdin") {
            report.stdinKind = rest();
        } else if (key == "stdout") {
            report.stdoutKind = rest();
        } else if (key == "blocked") {
            report.blockedSignals = rest();
        } else if (key == "ignored") {
            report.ignoredSignals = rest();
        } else if (key == "fd") {
            int number = -1;
            std::string word;
            int closeOnExec = 0;
            ReportedDescriptor descriptor;
            words >> number >> word >> closeOnExec >> word >> descriptor.kind >> word;
            if (!words) {
                throw std::runtime_error("malformed report line: " + line);
            }
            descriptor.closeOnExec = closeOnExec != 0;
            descriptor.target = rest();
            report.descriptors[number] = descriptor;
        } else if (!key.empty()) {
            throw std::runtime_error("malformed report line: " + line);
        }
    }
    return report;
}

}  // namespace kovira::test
