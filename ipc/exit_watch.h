// Waits for a pipe to have something to read, or for a child process to end,
// whichever comes first, without reaping the child; and, when asked, for the
// user to stop the wait.
#pragma once

#include <chrono>
#include <optional>

#include "ipc/process_handle.h"
#include "posix/file_descriptor.h"

namespace kovira {

class ExitWatch {
public:
    // How the exit is noticed: the system's own event where it has one, or
    // by looking every few milliseconds (what systems without one get).
    enum class Method { Event, Polling };

    // Watches `process`, our own unreaped child, and the read end
    // `descriptor`; `process` must outlive the watch.
    ExitWatch(ProcessHandle& process, int descriptor, Method method = Method::Event) noexcept;
    ExitWatch(const ExitWatch&) = delete;
    ExitWatch& operator=(const ExitWatch&) = delete;

    struct Event {
        bool readable = false;  // data or end of file waits on the descriptor
        bool exited = false;    // the child has ended (it is still to be reaped)
        bool stopped = false;   // the stop descriptor turned readable
    };

    // Blocks until one of them happens, at most `limit` (none: no limit).
    // Once the child has ended the descriptor is only looked at, never waited
    // for: a process the child left behind may hold its other end.
    Event wait(std::optional<std::chrono::milliseconds> limit);

    // Stop watching the descriptor (it reached end of file); only the exit counts then.
    void ignoreDescriptor() noexcept { descriptor_ = -1; }
    // Also ends every wait once `descriptor` is readable (a WaitStop's).
    void watchStop(int descriptor) noexcept { stop_ = descriptor; }

private:
    bool readableNow() const noexcept;
    bool stoppedNow() const noexcept;

    ProcessHandle& process_;
    int descriptor_;
    int stop_ = -1;
    bool exited_ = false;
    // Linux: the process's own pidfd. Apple: its handle's kqueue, the exit in
    // it since the spawn. Neither: the exit is polled through the handle.
    int exitDescriptor_ = -1;
#if defined(__APPLE__)
    int queue_ = -1;
#endif
};

}  // namespace kovira
