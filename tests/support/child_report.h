// Runs part of a Linux-only test in a forked child, for what must not touch
// the test process itself (a private mount or pid namespace, a narrowed
// limit, a full descriptor table). Linux alone: on macOS the forked child of
// a multithreaded process that has loaded the module's Objective-C runtime
// dies at its first +initialize, so a test there runs such a part as a
// program of its own (tests/support/child_program.h), which works on both.
#pragma once

#include <functional>
#include <string>

namespace kovira::test {

#if defined(__linux__)
// What `body` returned in the child ("threw <what>" for an exception), or
// "exit <status>" when the child ended some other way (a signal, say).
std::string runInChild(const std::function<std::string()>& body);
#endif

}  // namespace kovira::test
