// Waiting for a pipe or a child's exit: a pidfd on Linux, a kqueue on Apple,
// waitid without reaping everywhere else.
#include "ipc/exit_watch.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <sys/event.h>
#elif defined(__linux__)
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>

namespace kovira {

namespace {

using Clock = std::chrono::steady_clock;

// Without a descriptor for the exit, how often the exit is looked at.
constexpr std::chrono::milliseconds kExitPollInterval{20};

int pollTimeout(std::optional<Clock::time_point> deadline, bool exitIsPolled) {
    std::chrono::milliseconds timeout{-1};
    if (deadline) {
        timeout = std::max(std::chrono::milliseconds{0},
                           std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()));
    }
    if (exitIsPolled && (timeout.count() < 0 || timeout > kExitPollInterval)) {
        timeout = kExitPollInterval;
    }
    return static_cast<int>(timeout.count());
}

}  // namespace

ExitWatch::ExitWatch(pid_t pid, int descriptor, Method method) noexcept : pid_(pid), descriptor_(descriptor) {
    if (method == Method::Polling) {
        return;
    }
#if defined(__APPLE__)
    watch_ = FileDescriptor(kqueue());
    if (watch_.isValid()) {
        struct kevent change {};
        EV_SET(&change, pid_, EVFILT_PROC, EV_ADD, NOTE_EXIT, 0, nullptr);
        if (kevent(watch_.get(), &change, 1, nullptr, 0, nullptr) < 0) {
            if (errno == ESRCH) {
                exited_ = true;  // already gone
            } else {
                watch_.close();
            }
        }
    }
#elif defined(__linux__) && defined(SYS_pidfd_open)
    // Through syscall: the C library's wrapper is newer than the call. Kernels
    // before 5.3 refuse it; the exit is then polled.
    watch_ = FileDescriptor(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
#endif
}

bool ExitWatch::readableNow() const noexcept {
    if (descriptor_ < 0) {
        return false;
    }
    pollfd entry{descriptor_, POLLIN, 0};
    return poll(&entry, 1, 0) == 1;
}

bool ExitWatch::exitedNow() const noexcept {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        // No such child any more (a host that ignores SIGCHLD has it reaped at once).
        return errno != EINTR;
    }
    return info.si_pid == pid_;
}

ExitWatch::Event ExitWatch::wait(std::optional<std::chrono::milliseconds> limit) {
    std::optional<Clock::time_point> deadline;
    if (limit) {
        deadline = Clock::now() + *limit;
    }
    for (;;) {
        if (exited_) {
            return {readableNow(), true};
        }
        Event event;
#if defined(__APPLE__)
        if (watch_.isValid()) {
            struct kevent change {};
            int changes = 0;
            if (descriptor_ >= 0) {
                EV_SET(&change, descriptor_, EVFILT_READ, EV_ADD | EV_ONESHOT, 0, 0, nullptr);
                changes = 1;
            }
            const int milliseconds = pollTimeout(deadline, false);
            timespec timeout{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000};
            struct kevent events[2];
            const int count =
                kevent(watch_.get(), &change, changes, events, 2, milliseconds < 0 ? nullptr : &timeout);
            if (count < 0 && errno != EINTR) {
                return {true, false};  // the caller's read will tell what is wrong
            }
            for (int i = 0; i < count; ++i) {
                if (events[i].filter == EVFILT_PROC) {
                    exited_ = true;
                } else if (events[i].filter == EVFILT_READ && static_cast<int>(events[i].ident) == descriptor_) {
                    event.readable = true;
                }
            }
        } else
#endif
        {
            pollfd entries[2];
            nfds_t count = 0;
            if (descriptor_ >= 0) {
                entries[count++] = {descriptor_, POLLIN, 0};
            }
            const bool exitHasDescriptor = watch_.isValid();
            if (exitHasDescriptor) {
                entries[count++] = {watch_.get(), POLLIN, 0};
            }
            const int ready = poll(entries, count, pollTimeout(deadline, !exitHasDescriptor));
            if (ready < 0 && errno != EINTR) {
                return {true, false};  // the caller's read will tell what is wrong
            }
            if (ready > 0) {
                event.readable = descriptor_ >= 0 && entries[0].revents != 0;
                exited_ = exitHasDescriptor && entries[count - 1].revents != 0;
            }
            if (!exitHasDescriptor) {
                exited_ = exitedNow();
            }
        }
        if (exited_) {
            // What the child wrote before it ended is there by now.
            event.exited = true;
            event.readable = event.readable || readableNow();
        }
        if (event.readable || event.exited || (deadline && Clock::now() >= *deadline)) {
            return event;
        }
    }
}

}  // namespace kovira
