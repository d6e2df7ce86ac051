// A child process held by a handle that names it and no other: a pidfd on
// Linux, a kqueue with its exit registered on Apple. A host that collects its
// own children may free the number at any moment and give it to another
// process, so by number alone nothing is signalled, and an exit is waited for
// and collected only where /proc shows the very process still under it (its
// start time, Linux); where nothing can tell, nothing is done at all.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "posix/file_descriptor.h"

namespace kovira {

class ProcessHandle {
public:
    // For a child nobody else collects yet (one the caller forked and holds): the handle is opened now.
    explicit ProcessHandle(pid_t pid) noexcept;
    // The spawn's own: `watch` came with the process (an invalid one: the number path).
    ProcessHandle(pid_t pid, FileDescriptor watch) noexcept;
    ProcessHandle(ProcessHandle&&) noexcept = default;
    ProcessHandle& operator=(ProcessHandle&&) noexcept = default;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    pid_t pid() const noexcept { return pid_; }
    // Whether anything tells this process from a later one under its number.
    bool isWatched() const noexcept;
    // Linux: readable once the process has ended. -1 otherwise.
    int exitDescriptor() const noexcept;
#if defined(__APPLE__)
    // The kqueue holding the exit, registered while the process could not yet end; -1 once given up.
    int exitQueue() const noexcept { return handle_.get(); }
    // The reaper's own queue holds the exit now.
    void releaseExitQueue() noexcept { handle_.close(); transferred_ = true; }
#endif
#if defined(__linux__)
    // Gives up the pidfd, keeping what tells this process from any later one
    // under its number: its start time, read while the pidfd held it
    // unreaped. False, changing nothing, when that cannot be read.
    bool keepByStartTime() noexcept;
    // Without a pidfd: a child of ours under the number, running `program`
    // and not ended, is taken to be the app just started, and held by its
    // start time from now on (looked at through /proc, never signalled).
    // False, changing nothing, when /proc does not show that.
    bool recognizeByProgram(const std::filesystem::path& program) noexcept;
#endif

    // The exit was seen elsewhere (the status, when known: a wait status as waitpid gives it).
    void noteExit(std::optional<int> status = std::nullopt) noexcept;
    // True once the process has ended (never by number).
    bool hasExited() noexcept;

    struct Ending {
        bool ended = false;             // false only when not blocking and it still runs
        std::optional<int> exitCode;    // a normal exit
        std::optional<int> signal;      // ended by this signal
        bool coreDumped = false;
        bool unwatched = false;         // the number path: left to the host, neither waited for nor collected
        // All empty with `ended`: someone else (the host) collected it, its status is unknown.
    };
    // Collects the process once it has ended; blocks until then unless
    // `block` is false, or it is held by start time (then it only looks). On
    // the number path it returns at once, unwatched.
    Ending reap(bool block);

    // SIGKILL, unless its exit has been seen, it has been collected, or it is unwatched. False when nothing was sent.
    bool kill() noexcept;

private:
    pid_t pid_ = -1;
    FileDescriptor handle_;
    bool exitSeen_ = false;
    bool reaped_ = false;
    std::optional<int> status_;
#if defined(__APPLE__)
    bool transferred_ = false;
#endif
#if defined(__linux__)
    std::optional<std::uint64_t> startTime_;
    bool numberStillOurs() noexcept;
#endif
};

// The diagnostic line for a collected app, e.g. "Child process finished successfully (sync)".
std::string describeEnding(const ProcessHandle::Ending& ending, std::string_view when);

}  // namespace kovira
