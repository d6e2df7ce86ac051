// Waits for a pipe to have something to read, or for a child process to end,
// whichever comes first, without reaping the child.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>

#include "posix/file_descriptor.h"

namespace kovira {

class ExitWatch {
public:
    // How the exit is noticed: the system's own event where it has one, or
    // by looking every few milliseconds (what systems without one get).
    enum class Method { Event, Polling };

    // Watches `pid`, our own unreaped child, and the read end `descriptor`.
    ExitWatch(pid_t pid, int descriptor, Method method = Method::Event) noexcept;
    ExitWatch(const ExitWatch&) = delete;
    ExitWatch& operator=(const ExitWatch&) = delete;

    struct Event {
        bool readable = false;  // data or end of file waits on the descriptor
        bool exited = false;    // the child has ended (it is still to be reaped)
    };

    // Blocks until one of them happens, at most `limit` (none: no limit).
    // Once the child has ended the descriptor is only looked at, never waited
    // for: a process the child left behind may hold its other end.
    Event wait(std::optional<std::chrono::milliseconds> limit);

    // Stop watching the descriptor (it reached end of file); only the exit counts then.
    void ignoreDescriptor() noexcept { descriptor_ = -1; }

private:
    bool readableNow() const noexcept;
    bool exitedNow() const noexcept;

    pid_t pid_;
    int descriptor_;
    bool exited_ = false;
    // Linux: a pidfd, readable once the child has ended. Apple: a kqueue with
    // the child's exit and the descriptor in it. Invalid: poll with waitid.
    FileDescriptor watch_;
};

}  // namespace kovira
