// The temporaries kovira-host has made, removed when SIGINT, SIGTERM or SIGHUP
// ends it; it then dies by that signal, so its status is the usual 128 + signal.
#pragma once

#include <signal.h>

#include <filesystem>

namespace kovira::host {

// Installs the handlers; once per process, on the thread that makes the
// temporaries, before any is made or any other thread is started.
void removeTemporariesOnSignal();

// Holds off the handlers' signals on this thread while alive, for a temporary
// whose name is known only once it exists: made and registered as one step.
class CleanupSignalsHeld {
public:
    CleanupSignalsHeld();
    CleanupSignalsHeld(const CleanupSignalsHeld&) = delete;
    CleanupSignalsHeld& operator=(const CleanupSignalsHeld&) = delete;
    // A signal that came meanwhile is handled now.
    ~CleanupSignalsHeld();

private:
    sigset_t previous_;
};

// A temporary file or folder the handlers remove while it is registered; a
// folder is registered before what it holds. Registration can fail only when
// more are alive than the few kovira-host makes.
class RegisteredTemporary {
public:
    explicit RegisteredTemporary(const std::filesystem::path& path);
    RegisteredTemporary(const RegisteredTemporary&) = delete;
    RegisteredTemporary& operator=(const RegisteredTemporary&) = delete;
    // Forgets it: it has been renamed or removed.
    ~RegisteredTemporary();

private:
    int slot_ = -1;
};

}  // namespace kovira::host
