#include "tests/support/reap_with_group.h"

#include <signal.h>
#include <sys/wait.h>

#include "posix/eintr.h"

namespace kovira::test {

std::optional<int> reapWithItsGroup(pid_t pid) {
    siginfo_t info{};
    if (retryOnEintr([&] { return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT); }) != 0) {
        return std::nullopt;
    }
    // No group of this number can be anyone else's while the zombie holds it.
    kill(-pid, SIGKILL);
    int status = 0;
    if (retryOnEintr([&] { return waitpid(pid, &status, 0); }) != pid) {
        return std::nullopt;
    }
    return status;
}

}  // namespace kovira::test
