// What this process holds right now, to show that a test left nothing behind.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kovira::test {

// Processes this one started and every process they started in turn, also
// those whose parent has gone, and its own children that have ended but are
// not reaped: the test entry makes each test process lead a session of its
// own, and this lists the session.
std::vector<pid_t> childProcesses();
// Kills every process childProcesses() lists and reaps those that are this
// process's children; returns one line per process that was still running
// (zombies are only reaped).
std::string endChildProcesses();
// Kills `pid` and reaps it when it is a child of this process; returns once it is gone.
void killAndReap(pid_t pid);
// Whether a descriptor's target (app::ownDescriptorTarget, a test app's report)
// names an exchange segment: on Linux a memfd of the plug-in's or a named
// object in /dev/shm; on macOS a named object.
bool isSegmentTarget(const std::string& target);
// Shared-memory objects whose names begin with "kovira-" (without the leading
// '/'): on Linux every one in /dev/shm; on macOS, which lists none, those of the
// names given to recordSharedMemoryName that still exist. Throws when it
// cannot look.
std::vector<std::string> koviraSharedMemoryNames();
// A name this process saw handed to shm_open, for macOS's probe.
void recordSharedMemoryName(const std::string& name);

// A snapshot taken at construction; `leftovers()` describes what is new since.
class ResourceSnapshot {
public:
    ResourceSnapshot();
    // Empty when nothing is left; otherwise one readable line per leftover.
    // Waits up to `graceMilliseconds` for children that are just ending and for
    // shared-memory names that tests running beside this one hold for a moment.
    std::string leftovers(int graceMilliseconds = 20000) const;

private:
    std::vector<int> descriptors_;
    std::vector<pid_t> children_;
    std::vector<std::string> sharedMemory_;
};

}  // namespace kovira::test
