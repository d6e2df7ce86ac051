// This process's open descriptors, read the system's own way (Linux:
// /proc/self/fd; macOS: /dev/fd, fcntl and libproc): the test app reports what
// it inherited with them, and the tests' leftover checks look at their own.
#pragma once

#include <string>
#include <vector>

namespace kovira::app {

// The open descriptors, ascending, the listing's own left out. Throws
// std::runtime_error when the listing cannot be read, so that "could not look"
// never passes for "nothing open".
std::vector<int> ownDescriptors();
// What `fd` refers to: a path, a shared-memory object's name, or on Linux also
// "pipe:[inode]" and the like; empty when the system cannot say.
std::string ownDescriptorTarget(int fd);

}  // namespace kovira::app
