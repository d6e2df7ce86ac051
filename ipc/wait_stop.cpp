#include "ipc/wait_stop.h"

#include <unistd.h>

#include "posix/eintr.h"

namespace kovira {

void WaitStop::request() noexcept {
    if (requested_.exchange(true)) {
        return;
    }
    // One byte into an empty pipe: never blocks, never short.
    const char byte = 1;
    retryOnEintr([&] { return ::write(pipe_.writeEnd.get(), &byte, 1); });
}

}  // namespace kovira
