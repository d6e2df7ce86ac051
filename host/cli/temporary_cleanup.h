// The temporaries kovira-host has made, removed when SIGINT, SIGTERM or SIGHUP
// ends it; it then dies by that signal, so its status is the usual 128 + signal.
#pragma once

#include <filesystem>

namespace kovira::host {

// Installs the handlers; once per process, before any temporary is made.
void removeTemporariesOnSignal();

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
