// Pipes made close-on-exec, so that no program started by the host meanwhile
// holds an end open and hides the app's end of file.
#include "ipc/pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kovira {

namespace {

[[noreturn]] void refusePipe(int error) {
    throw std::runtime_error("The pipe to the app could not be made: " + std::system_category().message(error));
}

}  // namespace

std::pair<int, int> makePipe() {
    int ends[2];
#if defined(KOVIRA_HAVE_PIPE2)
    if (pipe2(ends, O_CLOEXEC) != 0) {
        refusePipe(errno);
    }
    Pipe owned({ends[0], ends[1]});
#else
    // Without pipe2 another thread's fork can slip in before fcntl; this is the best there is.
    if (pipe(ends) != 0) {
        refusePipe(errno);
    }
    Pipe owned({ends[0], ends[1]});
    if (fcntl(ends[0], F_SETFD, FD_CLOEXEC) != 0 || fcntl(ends[1], F_SETFD, FD_CLOEXEC) != 0) {
        refusePipe(errno);
    }
#endif
    if (!liftAboveStandardStreams(owned.readEnd) || !liftAboveStandardStreams(owned.writeEnd)) {
        refusePipe(errno);
    }
    const int readEnd = owned.readEnd.release();
    return {readEnd, owned.writeEnd.release()};
}

}  // namespace kovira
