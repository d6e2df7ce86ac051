// A /dev/shm, or another tmpfs, of a child's own (Linux: a mount namespace and a tmpfs).
#pragma once

#include <string>

namespace kovira::test {

// In a child of runInChild: a /dev/shm of its own, a tmpfs of `size` (e.g.
// "1m"), seen by no other process. "" when done, else why it cannot be made,
// beginning "skip: ".
std::string usePrivateDevShm(const char* size);

// The same for a tmpfs at `folder` (which must exist), mounted with `flags`
// (MS_NOEXEC, say) on top of nosuid and nodev.
std::string usePrivateTmpfs(const char* folder, const char* size, unsigned long flags);

}  // namespace kovira::test
