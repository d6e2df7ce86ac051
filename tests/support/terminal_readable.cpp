/*
 * Waits with select() for output on one descriptor, starting over when a signal interrupts the
 * wait.
 */
#include "tests/support/terminal_readable.h"

#include <sys/select.h>
#include <sys/time.h>

#include <cerrno>

namespace kovira::test {

bool terminalReadableWithin(int descriptor, std::chrono::milliseconds limit) {
    // A test's master is one of its first descriptors, well under FD_SETSIZE.
    if (descriptor < 0 || descriptor >= FD_SETSIZE) {
        return false;
    }
    for (;;) {
        // select() overwrites the set and may change the timeout, so both are built afresh for
        // each try.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(descriptor, &readable);
        timeval timeout{};
        timeout.tv_sec = static_cast<decltype(timeout.tv_sec)>(limit.count() / 1000);
        // 1500 ms becomes 1 s and 500000 µs.
        timeout.tv_usec = static_cast<decltype(timeout.tv_usec)>(limit.count() % 1000 * 1000);
        const int ready = select(descriptor + 1, &readable, nullptr, nullptr, &timeout);
        if (ready >= 0 || errno != EINTR) {
            return ready == 1;
        }
    }
}

}  // namespace kovira::test
