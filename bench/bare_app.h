// An app process started bare, as the least a two-process exchange needs:
// posix_spawn, its standard output a pipe to us that carries its answer, and
// whatever descriptors the caller made inheritable. Nothing else of a
// real launch (signal mask, exit watch, input pipe) is paid for.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "posix/file_descriptor.h"

namespace kovira::bench {

class BareApp {
public:
    // Throws std::runtime_error when the app cannot be started.
    BareApp(const std::string& program, const std::vector<std::string>& arguments);
    BareApp(const BareApp&) = delete;
    BareApp& operator=(const BareApp&) = delete;
    // Reaps the app if reap() was not called.
    ~BareApp();

    // The app's first byte on its standard output; throws when it ends without one.
    char answer();
    // Waits for the app's exit; throws unless it exited with 0.
    void reap();

private:
    pid_t pid_ = -1;
    FileDescriptor answers_;
};

// `descriptor` as the number a child finds it at: a copy without
// close-on-exec, to be closed once the child has started.
FileDescriptor inheritable(int descriptor);

}  // namespace kovira::bench
