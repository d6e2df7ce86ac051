// A host that collects every child itself: a SIGCHLD handler calling
// waitpid(-1) until nothing is left, as some hosts do for their own helpers.
// One at a time per process; the previous handler comes back when it goes.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>

#include "posix/file_descriptor.h"

namespace kovira::test {

class SelfReapingHost {
public:
    SelfReapingHost();
    SelfReapingHost(const SelfReapingHost&) = delete;
    SelfReapingHost& operator=(const SelfReapingHost&) = delete;
    ~SelfReapingHost();

    class Helper;
    // The wait status the handler collected for `helper`, waiting up to `limit` for it.
    std::optional<int> statusOf(const Helper& helper, std::chrono::milliseconds limit) const;
    // Each pid the handler collects is written here as a pid_t, in order.
    int collectedPids() const noexcept;

    // Only the calling thread takes SIGCHLD from now on (with the threads the
    // other threads start later): call on the main thread, then
    // takeSignalsHere() on the thread that is to run the handler, which must
    // never block for long (a sanitizer runs handlers only between calls).
    static void blockSignalsHere() noexcept;
    static void takeSignalsHere() noexcept;

    // One of the host's own helpers: a child that exits with `exitCode` once
    // release() is called, or this process has gone.
    class Helper {
    public:
        explicit Helper(int exitCode);
        Helper(const Helper&) = delete;
        Helper& operator=(const Helper&) = delete;
        ~Helper();
        pid_t pid() const noexcept { return pid_; }
        void release() noexcept;

    private:
        friend class SelfReapingHost;
        // Collections before it was born: an earlier process with its number is not it.
        std::size_t firstSlot_ = 0;
        pid_t pid_ = -1;
        FileDescriptor hold_;
    };

private:
    struct sigaction previous_ {};
};

}  // namespace kovira::test
