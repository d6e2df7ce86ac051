// A child process held by a handle where the system has one (a pidfd on
// Linux), so that waiting for it and signalling it never reach another
// process that took over its number after it was reaped elsewhere.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "posix/file_descriptor.h"

namespace kovira {

class ProcessHandle {
public:
    // Taken right after the spawn, while `pid` is surely still ours.
    explicit ProcessHandle(pid_t pid) noexcept;
    ProcessHandle(ProcessHandle&&) noexcept = default;
    ProcessHandle& operator=(ProcessHandle&&) noexcept = default;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    pid_t pid() const noexcept { return pid_; }
    // Readable once the process has ended (Linux); -1 where the exit is watched otherwise.
    int exitDescriptor() const noexcept { return handle_.get(); }

    // Another watch (a kqueue) saw the exit: no signal may be sent from now on.
    void noteExit() noexcept { exitSeen_ = true; }
    // True once the process has ended, without collecting it.
    bool hasExited() noexcept;

    struct Ending {
        bool ended = false;             // false only when not blocking and it still runs
        std::optional<int> exitCode;    // a normal exit
        std::optional<int> signal;      // ended by this signal
        bool coreDumped = false;
        // Both empty with `ended`: someone else (the host) collected it, its status is unknown.
    };
    // Collects the process once it has ended; blocks until then unless `block` is false.
    Ending reap(bool block);

    // SIGKILL, unless its exit has been seen or it has been collected. False when nothing was sent.
    bool kill() noexcept;

private:
    pid_t pid_ = -1;
    FileDescriptor handle_;
    bool exitSeen_ = false;
    bool reaped_ = false;
};

// The diagnostic line for a collected app, e.g. "Child process finished successfully (sync)".
std::string describeEnding(const ProcessHandle::Ending& ending, std::string_view when);

}  // namespace kovira
