// Interposes kill for the test binary that links it; every call still reaches
// the real one.
#include "tests/support/kill_spy.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>

#include <mutex>
#include <utility>

namespace kovira::test {
namespace {

std::mutex gSpyMutex;
std::vector<GroupKill> gGroupKills;

using Kill = int (*)(pid_t, int);

Kill realKill() {
    static const auto real = reinterpret_cast<Kill>(dlsym(RTLD_NEXT, "kill"));
    return real;
}

// Running or a zombie, not yet reaped: the number is still the child's.
bool heldByAChild(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

}  // namespace

std::vector<GroupKill> takeGroupKills() {
    std::lock_guard lock(gSpyMutex);
    return std::exchange(gGroupKills, {});
}

}  // namespace kovira::test

extern "C" __attribute__((visibility("default"))) int kill(pid_t pid, int signalNumber) {
    using namespace kovira::test;
    if (pid < -1) {
        const GroupKill seen{-pid, heldByAChild(-pid)};
        std::lock_guard lock(gSpyMutex);
        gGroupKills.push_back(seen);
    }
    return realKill()(pid, signalNumber);
}
