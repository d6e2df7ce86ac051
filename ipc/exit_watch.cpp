// Waiting for a pipe or a child's exit: its pidfd on Linux, a kqueue on Apple,
// waitid without reaping everywhere else.
#include "ipc/exit_watch.h"

#include <poll.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <sys/event.h>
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

bool readableAt(int descriptor) noexcept {
    if (descriptor < 0) {
        return false;
    }
    pollfd entry{descriptor, POLLIN, 0};
    return poll(&entry, 1, 0) == 1;
}

}  // namespace

ExitWatch::ExitWatch(ProcessHandle& process, int descriptor, Method method) noexcept
    : process_(process), descriptor_(descriptor) {
    if (method == Method::Polling) {
        return;
    }
#if defined(__APPLE__)
    // The handle's own queue, which holds the exit since the spawn: one
    // registered now by number could be another process's.
    queue_ = process_.exitQueue();
    // An exit already taken from that queue is not there to be seen again.
    exited_ = process_.hasExited();
#else
    exitDescriptor_ = process_.exitDescriptor();
#endif
}

bool ExitWatch::readableNow() const noexcept {
    return readableAt(descriptor_);
}

bool ExitWatch::stoppedNow() const noexcept {
    return readableAt(stop_);
}

ExitWatch::Event ExitWatch::wait(std::optional<std::chrono::milliseconds> limit) {
    std::optional<Clock::time_point> deadline;
    if (limit) {
        deadline = Clock::now() + *limit;
    }
    for (;;) {
        if (exited_) {
            return {readableNow(), true, stoppedNow()};
        }
        Event event;
#if defined(__APPLE__)
        if (queue_ >= 0) {
            struct kevent changes[2];
            int changeCount = 0;
            for (const int watched : {descriptor_, stop_}) {
                if (watched >= 0) {
                    EV_SET(&changes[changeCount++], watched, EVFILT_READ, EV_ADD | EV_ONESHOT, 0, 0, nullptr);
                }
            }
            const int milliseconds = pollTimeout(deadline, false);
            const timespec timeout{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000};
            struct kevent events[3];
            const int count =
                kevent(queue_, changes, changeCount, events, 3, milliseconds < 0 ? nullptr : &timeout);
            if (count < 0 && errno != EINTR) {
                return {true, false, false};  // the caller's read will tell what is wrong
            }
            for (int i = 0; i < count; ++i) {
                const int ident = static_cast<int>(events[i].ident);
                if (events[i].filter == EVFILT_PROC) {
                    exited_ = true;
                    process_.noteExit((events[i].fflags & NOTE_EXITSTATUS) != 0
                                          ? std::optional<int>(static_cast<int>(events[i].data))
                                          : std::nullopt);
                } else if (events[i].filter == EVFILT_READ && ident == descriptor_) {
                    event.readable = true;
                } else if (events[i].filter == EVFILT_READ && ident == stop_) {
                    event.stopped = true;
                }
            }
        } else
#endif
        {
            pollfd entries[3];
            nfds_t count = 0;
            const auto add = [&](int descriptor) {
                if (descriptor < 0) {
                    return -1;
                }
                entries[count] = {descriptor, POLLIN, 0};
                return static_cast<int>(count++);
            };
            const int data = add(descriptor_);
            const int stop = add(stop_);
            const int exit = add(exitDescriptor_);
            // Unwatched, nothing tells of the exit but the status pipe: no looking by number.
            const bool exitPolled = exit < 0 && process_.isWatched();
            const int ready = poll(entries, count, pollTimeout(deadline, exitPolled));
            if (ready < 0 && errno != EINTR) {
                return {true, false, false};  // the caller's read will tell what is wrong
            }
            const auto fired = [&](int index) { return ready > 0 && index >= 0 && entries[index].revents != 0; };
            event.readable = fired(data);
            event.stopped = fired(stop);
            if (exitPolled || fired(exit)) {
                exited_ = process_.hasExited();
            }
        }
        if (exited_) {
            // What the child wrote before it ended is there by now.
            event.exited = true;
            event.readable = event.readable || readableNow();
        }
        if (event.readable || event.exited || event.stopped || (deadline && Clock::now() >= *deadline)) {
            return event;
        }
    }
}

}  // namespace kovira
