// Waiting and signalling by pidfd on Linux, by number elsewhere.
#include "ipc/process_handle.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <cerrno>

#include "posix/eintr.h"

namespace kovira {

namespace {

// Ended, with a status nobody here can know.
ProcessHandle::Ending endedUnknown() {
    ProcessHandle::Ending ending;
    ending.ended = true;
    return ending;
}

#if defined(__linux__) && defined(SYS_pidfd_open)
// Through syscall: the C library's wrappers are newer than the calls. Kernels
// before 5.3 refuse them; the number is used then.
int openProcessHandle(pid_t pid) noexcept {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}
#else
int openProcessHandle(pid_t) noexcept {
    return -1;
}
#endif

#if !defined(P_PIDFD)
// Linux 5.4's id type for waitid; the C library may not name it yet.
constexpr idtype_t P_PIDFD = static_cast<idtype_t>(3);
#endif

ProcessHandle::Ending endingOf(const siginfo_t& info) {
    ProcessHandle::Ending ending;
    ending.ended = true;
    if (info.si_code == CLD_EXITED) {
        ending.exitCode = info.si_status;
    } else {
        ending.signal = info.si_status;
        ending.coreDumped = info.si_code == CLD_DUMPED;
    }
    return ending;
}

}  // namespace

ProcessHandle::ProcessHandle(pid_t pid) noexcept : pid_(pid), handle_(openProcessHandle(pid)) {}

bool ProcessHandle::hasExited() noexcept {
    if (exitSeen_ || reaped_) {
        return true;
    }
    if (handle_.isValid()) {
        pollfd entry{handle_.get(), POLLIN, 0};
        exitSeen_ = poll(&entry, 1, 0) == 1;
        return exitSeen_;
    }
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        // No such child any more: collected by the host (or by a SIGCHLD it ignores).
        exitSeen_ = errno != EINTR;
    } else {
        exitSeen_ = info.si_pid == pid_;
    }
    return exitSeen_;
}

ProcessHandle::Ending ProcessHandle::reap(bool block) {
    if (reaped_) {
        return endedUnknown();
    }
    const int options = WEXITED | (block ? 0 : WNOHANG);
    siginfo_t info{};
    int done = -1;
    if (handle_.isValid()) {
        done = retryOnEintr([&] { return waitid(P_PIDFD, static_cast<id_t>(handle_.get()), &info, options); });
        if (done != 0 && errno == EINVAL) {
            // A kernel with pidfds but without waiting on them (5.3): by number, as everywhere else.
            handle_.close();
        }
    }
    if (!handle_.isValid()) {
        done = retryOnEintr([&] { return waitid(P_PID, static_cast<id_t>(pid_), &info, options); });
    }
    if (done != 0) {
        // ECHILD: the host collected it first. Nothing else is expected; either way it is gone for us.
        exitSeen_ = true;
        reaped_ = true;
        handle_.close();
        return endedUnknown();
    }
    if (info.si_pid == 0) {
        return {};
    }
    exitSeen_ = true;
    reaped_ = true;
    handle_.close();
    return endingOf(info);
}

bool ProcessHandle::kill() noexcept {
    if (exitSeen_ || reaped_) {
        return false;
    }
#if defined(__linux__) && defined(SYS_pidfd_send_signal)
    if (handle_.isValid()) {
        return syscall(SYS_pidfd_send_signal, handle_.get(), SIGKILL, nullptr, 0) == 0;
    }
#endif
    return ::kill(pid_, SIGKILL) == 0;
}

std::string describeEnding(const ProcessHandle::Ending& ending, std::string_view when) {
    const std::string suffix = " (" + std::string(when) + ")";
    if (ending.exitCode) {
        return *ending.exitCode == 0
                   ? "Child process finished successfully" + suffix
                   : "Child process finished with exit code " + std::to_string(*ending.exitCode) + suffix;
    }
    if (ending.signal) {
        return "Child process ended by signal " + std::to_string(*ending.signal) + suffix;
    }
    return "Child process ended, its status taken by the host" + suffix;
}

}  // namespace kovira
