// What the system tells about this process's threads and about running
// processes, read the system's own way (Linux: /proc; macOS: Mach and libproc;
// this process's descriptors are in app/common/own_descriptors.h). Every
// listing throws std::runtime_error when it cannot be read, so that a check
// built on it can never count "could not look" as "nothing there".
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kovira::test {

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t session = 0;
    char state = 0;  // 'Z' or 'X' once it has ended and waits to be reaped, 'T' while stopped

    bool ended() const { return state == 'Z' || state == 'X'; }
};

// Threads of this process.
std::size_t ownThreadCount();
// Every process of this one's user, with its parent.
std::vector<ProcessEntry> listProcesses();
// The command line (Linux) or program path (macOS) of `pid`, for messages.
std::string processCommand(pid_t pid);

}  // namespace kovira::test
