#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "tests/support/process_table.h"

namespace kovira::test {

namespace fs = std::filesystem;

namespace {

fs::directory_iterator listing(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) {
        throw std::runtime_error("cannot list " + folder.string() + ": " + error.message());
    }
    return entries;
}

}  // namespace

std::size_t ownThreadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : listing("/proc/self/task")) {
        ++count;
    }
    return count;
}

std::vector<ProcessEntry> listProcesses() {
    std::vector<ProcessEntry> result;
    for (const auto& entry : listing("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) {
            continue;
        }
        // A process that ended after the listing has no stat any more.
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) {
            continue;
        }
        // The command may hold spaces and parentheses: the fields follow the last ')'.
        const auto close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(line.substr(close + 1));
        ProcessEntry process;
        process.pid = static_cast<pid_t>(std::stol(name));
        pid_t group = 0;
        fields >> process.state >> process.parent >> group >> process.session;
        result.push_back(process);
    }
    if (result.empty()) {
        throw std::runtime_error("/proc lists no process, not even this one");
    }
    return result;
}

std::string processCommand(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

}  // namespace kovira::test
