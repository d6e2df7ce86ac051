// Runs part of a test in a forked child, for what must not touch the test
// process itself (a private mount namespace, a full descriptor table).
#pragma once

#include <functional>
#include <string>

namespace kovira::test {

// What `body` returned in the child ("threw <what>" for an exception), or
// "exit <status>" when the child ended some other way (a signal, say).
std::string runInChild(const std::function<std::string()>& body);

// In a child of runInChild: a /dev/shm of its own, a tmpfs of `size` (e.g.
// "1m"), seen by no other process. "" when done, else why it cannot be made,
// beginning "skip: ".
std::string usePrivateDevShm(const char* size);

}  // namespace kovira::test
