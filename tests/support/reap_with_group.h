// Reaps a child and ends the process group it leads (a session it made, say)
// while its zombie still holds the number: once it is reaped, the number may
// name an unrelated group.
#pragma once

#include <sys/types.h>

#include <optional>

namespace kovira::test {

// Waits for the child `pid` to end, kills its process group, then reaps it.
// Its wait status; none when it is no unreaped child of this process.
std::optional<int> reapWithItsGroup(pid_t pid);

}  // namespace kovira::test
