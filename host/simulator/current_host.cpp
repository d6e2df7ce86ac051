// The one registered simulator, found by the host's context-free procedures.
#include <cstdio>
#include <stdexcept>

#include "host/simulator/host_state.h"

namespace kovira::host {

namespace {

std::shared_mutex gCurrentMutex;
HostSimulator::State* gCurrent = nullptr;

}  // namespace

CurrentHost::CurrentHost(const char* proc) : lock_(gCurrentMutex), state_(gCurrent) {
    if (state_ == nullptr) {
        std::fprintf(stderr, "host: misuse: %s called when no host is running\n", proc);
        std::fflush(stderr);
    } else if (!state_->checkCaller(proc)) {
        // Refused: the host's API promises nothing on another thread.
        state_ = nullptr;
    }
}

void CurrentHost::registerState(HostSimulator::State* state) {
    std::unique_lock lock(gCurrentMutex);
    if (gCurrent != nullptr) {
        throw std::logic_error("only one HostSimulator may exist at a time");
    }
    gCurrent = state;
}

void CurrentHost::unregisterState() {
    std::unique_lock lock(gCurrentMutex);
    gCurrent = nullptr;
}

}  // namespace kovira::host
