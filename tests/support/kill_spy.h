// Stands between this test binary and the real kill: records every signal
// sent to a process group, and whether its number was then still held by an
// unreaped child of this process.
#pragma once

#include <sys/types.h>

#include <vector>

namespace kovira::test {

struct GroupKill {
    pid_t group = 0;
    bool heldByAChild = false;
};

// The group kills since the last call to this function.
std::vector<GroupKill> takeGroupKills();

}  // namespace kovira::test
