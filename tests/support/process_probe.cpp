#include "tests/support/process_probe.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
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

namespace {

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    char state = 0;
};

std::vector<ProcessEntry> allProcesses() {
    std::vector<ProcessEntry> result;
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
        ProcessEntry process;
        process.pid = static_cast<pid_t>(std::stol(name));
        fields >> process.state >> process.parent;
        result.push_back(process);
    }
    return result;
}

std::vector<ProcessEntry> descendants() {
    const std::vector<ProcessEntry> processes = allProcesses();
    std::vector<ProcessEntry> result;
    std::vector<pid_t> parents{getpid()};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        for (const ProcessEntry& process : processes) {
            if (process.parent == parent) {
                result.push_back(process);
                parents.push_back(process.pid);
            }
        }
    }
    return result;
}

std::string commandLine(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

}  // namespace

std::vector<pid_t> childProcesses() {
    std::vector<pid_t> result;
    for (const ProcessEntry& process : descendants()) {
        result.push_back(process.pid);
    }
    std::sort(result.begin(), result.end());
    return result;
}

void killAndReap(pid_t pid) {
    kill(pid, SIGKILL);
    // A grandchild becomes this process's to reap only once its own parent has
    // gone; until then its parent may reap it instead.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const pid_t reaped = waitpid(pid, nullptr, 0);
        if (reaped == pid || (reaped < 0 && errno != EINTR && errno != ECHILD)) {
            return;
        }
        if ((reaped < 0 && errno == ECHILD && kill(pid, 0) != 0) || std::chrono::steady_clock::now() > deadline) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::string endChildProcesses() {
    std::ostringstream report;
    // Killing a process may hand its own children to this one; a few rounds see them too.
    for (int round = 0; round < 10; ++round) {
        const std::vector<ProcessEntry> left = descendants();
        if (left.empty()) {
            break;
        }
        for (const ProcessEntry& process : left) {
            if (process.state != 'Z' && process.state != 'X') {
                report << "process " << process.pid << " (" << commandLine(process.pid) << ") was still running\n";
            }
            killAndReap(process.pid);
        }
    }
    return report.str();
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

std::string ResourceSnapshot::leftovers(int graceMilliseconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMilliseconds);
    // Children just ending, and names other tests running beside this one hold
    // for a moment, are given time to go.
    std::vector<pid_t> newChildren = added(children_, childProcesses());
    std::vector<std::string> newNames = added(sharedMemory_, koviraSharedMemoryNames());
    while ((!newChildren.empty() || !newNames.empty()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        newChildren = added(children_, childProcesses());
        newNames = added(sharedMemory_, koviraSharedMemoryNames());
    }
    std::ostringstream report;
    for (pid_t child : newChildren) {
        report << "child process " << child << " is still there\n";
    }
    for (int fd : added(descriptors_, openDescriptors())) {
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
