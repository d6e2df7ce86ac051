// A /dev/shm of a child's own (Linux: a mount namespace and a tmpfs).
#pragma once

#include <string>

namespace kovira::test {

// In a child of runInChild: a /dev/shm of its own, a tmpfs of `size` (e.g.
// "1m"), seen by no other process. "" when done, else why it cannot be made,
// beginning "skip: ".
std::string usePrivateDevShm(const char* size);

}  // namespace kovira::test
