// Pipes made close-on-exec, so that no program started by the host meanwhile
// holds an end open and hides the app's end of file.
#include "ipc/pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace kovira {

std::pair<int, int> makePipe() {
    int ends[2];
#if defined(KOVIRA_HAVE_PIPE2)
    if (pipe2(ends, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe() failed");
    }
    Pipe owned({ends[0], ends[1]});
#else
    // Without pipe2 another thread's fork can slip in before fcntl; this is the best there is.
    if (pipe(ends) != 0) {
        throw std::runtime_error("pipe() failed");
    }
    Pipe owned({ends[0], ends[1]});
    if (fcntl(ends[0], F_SETFD, FD_CLOEXEC) != 0 || fcntl(ends[1], F_SETFD, FD_CLOEXEC) != 0) {
        throw std::runtime_error("pipe() failed");
    }
#endif
    if (!liftAboveStandardStreams(owned.readEnd) || !liftAboveStandardStreams(owned.writeEnd)) {
        throw std::runtime_error("pipe() failed");
    }
    const int readEnd = owned.readEnd.release();
    return {readEnd, owned.writeEnd.release()};
}

}  // namespace kovira
