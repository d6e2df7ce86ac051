// Starting the app with its process handle taken in the same step: a handle
// taken afterwards could name whatever process took over the number of an
// app that ended, and was collected by the host, in between.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "ipc/process_handle.h"

namespace kovira {

// Everything the new process gets, prepared in the parent: nothing of the
// plug-in runs in the child beyond carrying this out.
struct SpawnPlan {
    std::string program;                           // absolute
    std::vector<char*> arguments;                  // ends with nullptr
    char** environment = nullptr;
    std::vector<std::pair<int, int>> duplicates;   // (from, to) in order; from never equals to
    std::vector<int> kept;                         // inherited as they are: the standard streams not replaced
    int closeFrom = 3;                             // every descriptor from here on is closed
    std::string directory;                         // the working directory
};

// Linux: pidfd_spawn where the C library has it, otherwise clone3 (or clone)
// with CLONE_PIDFD. Apple: posix_spawn suspended, its exit watch registered,
// then continued. Where no atomic handle can be had, the handle holds the
// number only (ProcessHandle::isWatched is false). The child starts with an
// empty signal mask and every signal at its default action. Throws
// std::runtime_error "exec() failed: <reason>" when the program cannot be
// started, and one naming the preparation when that fails first.
ProcessHandle spawnWithHandle(const SpawnPlan& plan);

}  // namespace kovira
