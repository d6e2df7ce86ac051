#include "tests/support/process_probe.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/common/own_descriptors.h"
#include "tests/support/process_table.h"

namespace kovira::test {

namespace fs = std::filesystem;

namespace {

// The test process leads a session of its own: what it starts, and what those
// start, stay in it, also once their parent has gone. A process that has
// ended and waits for another parent than this one (init, once its own has
// gone) holds nothing of the test's and is left out.
std::vector<ProcessEntry> sessionMembers() {
    std::vector<ProcessEntry> result;
    const pid_t self = getpid();
    const pid_t session = getsid(0);
    for (const ProcessEntry& process : listProcesses()) {
        if (process.session == session && process.pid != self && (!process.ended() || process.parent == self)) {
            result.push_back(process);
        }
    }
    return result;
}

bool isSessionMember(pid_t pid) {
    const std::vector<ProcessEntry> members = sessionMembers();
    return std::any_of(members.begin(), members.end(),
                       [pid](const ProcessEntry& process) { return process.pid == pid; });
}

}  // namespace

std::vector<pid_t> childProcesses() {
    std::vector<pid_t> result;
    for (const ProcessEntry& process : sessionMembers()) {
        result.push_back(process.pid);
    }
    std::sort(result.begin(), result.end());
    return result;
}

void killAndReap(pid_t pid) {
    kill(pid, SIGKILL);
    // A grandchild is reaped by its parent, or by init once its parent has gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const pid_t reaped = waitpid(pid, nullptr, 0);
        if (reaped == pid || (reaped < 0 && errno != EINTR && errno != ECHILD)) {
            return;
        }
        if ((reaped < 0 && errno == ECHILD && !isSessionMember(pid)) || std::chrono::steady_clock::now() > deadline) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::string endChildProcesses() {
    std::ostringstream report;
    // A process may start another while the others are ended; a few rounds see those too.
    for (int round = 0; round < 10; ++round) {
        const std::vector<ProcessEntry> left = sessionMembers();
        if (left.empty()) {
            break;
        }
        for (const ProcessEntry& process : left) {
            if (!process.ended()) {
                report << "process " << process.pid << " (" << processCommand(process.pid) << ") was still running\n";
            }
            kill(process.pid, SIGKILL);
        }
        for (const ProcessEntry& process : left) {
            killAndReap(process.pid);
        }
    }
    return report.str();
}

namespace {

std::mutex gRecordedNamesMutex;
std::set<std::string> gRecordedNames;

}  // namespace

void recordSharedMemoryName(const std::string& name) {
    std::lock_guard lock(gRecordedNamesMutex);
    gRecordedNames.insert(name.starts_with("/") ? name.substr(1) : name);
}

std::vector<std::string> koviraSharedMemoryNames() {
    std::vector<std::string> result;
#if defined(__APPLE__)
    // macOS shows no shared-memory object in its file system: each name seen
    // is probed, and an object that exists answers with anything but ENOENT.
    std::set<std::string> recorded;
    {
        std::lock_guard lock(gRecordedNamesMutex);
        recorded = gRecordedNames;
    }
    for (const std::string& name : recorded) {
        const int probe = shm_open(("/" + name).c_str(), O_RDONLY, 0);
        if (probe >= 0) {
            close(probe);
        }
        if ((probe >= 0 || errno != ENOENT) && name.starts_with("kovira-")) {
            result.push_back(name);
        }
    }
#else
    std::error_code error;
    fs::directory_iterator entries("/dev/shm", error);
    if (error) {
        throw std::runtime_error("cannot list /dev/shm: " + error.message());
    }
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("kovira-", 0) == 0) {
            result.push_back(name);
        }
    }
#endif
    std::sort(result.begin(), result.end());
    return result;
}

ResourceSnapshot::ResourceSnapshot()
    : descriptors_(app::ownDescriptors()), children_(childProcesses()), sharedMemory_(koviraSharedMemoryNames()) {}

namespace {

template <typename T>
std::vector<T> added(const std::vector<T>& before, const std::vector<T>& after) {
    std::vector<T> result;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(result));
    return result;
}

}  // namespace

bool isSegmentTarget(const std::string& target) {
#if defined(__APPLE__)
    return target.rfind("/kovira-", 0) == 0;
#else
    return target.rfind("/dev/shm/kovira-", 0) == 0 || target.rfind("/memfd:kovira-segment", 0) == 0;
#endif
}

std::string ResourceSnapshot::leftovers(int graceMilliseconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMilliseconds);
    // Children just ending, segments a background release is just closing, and
    // names other tests running beside this one hold for a moment, are given time to go.
    std::vector<pid_t> newChildren = added(children_, childProcesses());
    std::vector<int> newDescriptors = added(descriptors_, app::ownDescriptors());
    std::vector<std::string> newNames = added(sharedMemory_, koviraSharedMemoryNames());
    while ((!newChildren.empty() || !newDescriptors.empty() || !newNames.empty()) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        newChildren = added(children_, childProcesses());
        newDescriptors = added(descriptors_, app::ownDescriptors());
        newNames = added(sharedMemory_, koviraSharedMemoryNames());
    }
    std::ostringstream report;
    for (pid_t child : newChildren) {
        report << "child process " << child << " (" << processCommand(child) << ") is still there\n";
    }
    for (int fd : newDescriptors) {
        report << "descriptor " << fd << " is still open (" << app::ownDescriptorTarget(fd) << ")\n";
    }
    for (const auto& name : newNames) {
        report << "shared-memory object /" << name << " is still there\n";
    }
    return report.str();
}

}  // namespace kovira::test
