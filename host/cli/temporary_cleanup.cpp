#include "host/cli/temporary_cleanup.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

namespace kovira::host {
namespace {

// Fixed storage: the handler may only read memory that no allocation moves.
struct Slot {
    std::atomic<bool> inUse{false};
    std::atomic<bool> armed{false};
    char path[PATH_MAX] = {};
};
// The output, the recorded descriptor and a run's private copy of a bundle.
constexpr int kSlots = 48;
Slot gSlots[kSlots];

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The thread that makes the temporaries; set before the handlers are installed.
pthread_t gMakingThread;

extern "C" void removeTemporariesAndDie(int signalNumber) {
    // Any other thread (the image library's workers) passes the signal on: the
    // making thread holds it off while a temporary exists but is not yet registered.
    if (!pthread_equal(pthread_self(), gMakingThread)) {
        pthread_kill(gMakingThread, signalNumber);
        return;
    }
    for (Slot& slot : gSlots) {
        if (slot.armed.load()) {
            ::unlink(slot.path);
        }
    }
    // Folders once their files are gone, the deepest (registered last) first.
    for (int i = kSlots - 1; i >= 0; --i) {
        if (gSlots[i].armed.load()) {
            ::rmdir(gSlots[i].path);
        }
    }
    // The default action now, so that whoever waits sees the death by this signal.
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

}  // namespace

void removeTemporariesOnSignal() {
    gMakingThread = pthread_self();
    struct sigaction action {};
    action.sa_handler = removeTemporariesAndDie;
    sigemptyset(&action.sa_mask);
    // One handler at a time: a second signal waits for the first to finish removing.
    for (int signalNumber : kSignals) sigaddset(&action.sa_mask, signalNumber);
    for (int signalNumber : kSignals) {
        struct sigaction old {};
        // A signal ignored by whoever started us stays ignored, as shells expect.
        if (::sigaction(signalNumber, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(signalNumber, &action, nullptr);
    }
}

CleanupSignalsHeld::CleanupSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signalNumber : kSignals) sigaddset(&held, signalNumber);
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

CleanupSignalsHeld::~CleanupSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

RegisteredTemporary::RegisteredTemporary(const std::filesystem::path& path) {
    if (path.native().size() >= PATH_MAX) throw std::length_error("temporary file name too long: " + path.string());
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (gSlots[i].inUse.compare_exchange_strong(expected, true)) {
            std::memcpy(gSlots[i].path, path.c_str(), path.native().size() + 1);
            gSlots[i].armed.store(true);
            slot_ = i;
            return;
        }
    }
    throw std::length_error("too many temporary files");
}

RegisteredTemporary::~RegisteredTemporary() {
    if (slot_ >= 0) {
        gSlots[slot_].armed.store(false);
        gSlots[slot_].inUse.store(false);
    }
}

}  // namespace kovira::host
