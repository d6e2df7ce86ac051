#include "tests/support/process_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kovira::test {

namespace fs = std::filesystem;

std::vector<int> openDescriptors() {
    std::vector<int> result;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
        result.push_back(std::stoi(entry.path().filename().string()));
    }
    std::sort(result.begin(), result.end());
    // The directory iterator's own descriptor is gone by now.
    result.erase(std::remove_if(result.begin(), result.end(),
                                [](int fd) { return fcntl(fd, F_GETFD) < 0; }),
                 result.end());
    return result;
}

std::vector<pid_t> childProcesses() {
    std::vector<pid_t> result;
    const pid_t self = getpid();
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) {
            continue;
        }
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
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == self) {
            result.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    std::sort(result.begin(), result.end());
    return result;
}

std::vector<std::string> koviraSharedMemoryNames() {
    std::vector<std::string> result;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/dev/shm", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("kovira-", 0) == 0) {
            result.push_back(name);
        }
    }
    std::sort(result.begin(), result.end());
    return result;
}

ResourceSnapshot::ResourceSnapshot()
    : descriptors_(openDescriptors()), children_(childProcesses()), sharedMemory_(koviraSharedMemoryNames()) {}

namespace {

template <typename T>
std::vector<T> added(const std::vector<T>& before, const std::vector<T>& after) {
    std::vector<T> result;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(result));
    return result;
}

}  // namespace

bool isSegmentTarget(const std::string& target) {
    return target.rfind("/dev/shm/kovira-", 0) == 0 || target.rfind("/memfd:kovira-segment", 0) == 0;
}

std::string ResourceSnapshot::leftovers(int graceMilliseconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMilliseconds);
    // Children just ending, segments a background release is just closing, and
    // names other tests running beside this one hold for a moment, are given time to go.
    std::vector<pid_t> newChildren = added(children_, childProcesses());
    std::vector<int> newDescriptors = added(descriptors_, openDescriptors());
    std::vector<std::string> newNames = added(sharedMemory_, koviraSharedMemoryNames());
    while ((!newChildren.empty() || !newDescriptors.empty() || !newNames.empty()) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        newChildren = added(children_, childProcesses());
        newDescriptors = added(descriptors_, openDescriptors());
        newNames = added(sharedMemory_, koviraSharedMemoryNames());
    }
    std::ostringstream report;
    for (pid_t child : newChildren) {
        report << "child process " << child << " is still there\n";
    }
    for (int fd : newDescriptors) {
        std::error_code error;
        report << "descriptor " << fd << " is still open ("
               << fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string() << ")\n";
    }
    for (const auto& name : newNames) {
        report << "/dev/shm/" << name << " is still there\n";
    }
    return report.str();
}

}  // namespace kovira::test
