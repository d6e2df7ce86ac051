// Waiting and signalling by pidfd on Linux, by a kqueue registered from the
// spawn onwards on Apple, and not at all by number.
#include "ipc/process_handle.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif
#if defined(__APPLE__)
#include <sys/event.h>
#endif

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "posix/eintr.h"

namespace kovira {

namespace {

// Ended, with a status nobody here can know.
ProcessHandle::Ending endedUnknown() {
    ProcessHandle::Ending ending;
    ending.ended = true;
    return ending;
}

#if defined(__APPLE__)
ProcessHandle::Ending endingOfStatus(int status) {
    ProcessHandle::Ending ending;
    ending.ended = true;
    if (WIFEXITED(status)) {
        ending.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        ending.signal = WTERMSIG(status);
        ending.coreDumped = WCOREDUMP(status);
    }
    return ending;
}
#endif

#if defined(__linux__)

#if defined(SYS_pidfd_open)
// Through syscall: the C library's wrappers are newer than the calls. Kernels
// before 5.3 refuse it.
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

struct ProcEntry {
    char state = '?';
    pid_t parent = 0;
    std::uint64_t startTime = 0;
};

// The state and start time (clock ticks since boot) in /proc/<pid>/stat; none when there is no such process.
std::optional<ProcEntry> procEntry(pid_t pid) noexcept {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const FileDescriptor file(retryOnEintr([&] { return ::open(path, O_RDONLY | O_CLOEXEC); }));
    if (!file.isValid()) {
        return std::nullopt;
    }
    char text[1024];
    const ssize_t n = retryOnEintr([&] { return ::read(file.get(), text, sizeof text - 1); });
    if (n <= 0) {
        return std::nullopt;
    }
    text[n] = '\0';
    // The name in parentheses may hold anything, a ')' included: the fields follow the last one.
    const char* after = std::strrchr(text, ')');
    if (after == nullptr || after[1] != ' ') {
        return std::nullopt;
    }
    ProcEntry entry;
    entry.state = after[2];
    // The state is the 3rd field, the parent the 4th, the start time the 22nd.
    const char* field = after + 2;
    for (int index = 3; index < 22; ++index) {
        if (index == 4) {
            entry.parent = static_cast<pid_t>(std::strtol(field, nullptr, 10));
        }
        field = std::strchr(field, ' ');
        if (field == nullptr) {
            return std::nullopt;
        }
        ++field;
    }
    char* end = nullptr;
    entry.startTime = std::strtoull(field, &end, 10);
    if (end == field) {
        return std::nullopt;
    }
    return entry;
}

#endif  // __linux__

#if defined(__APPLE__)
// A kqueue holding the exit of `pid`, which must not have been collected yet; none when it cannot be made.
FileDescriptor exitQueueFor(pid_t pid, bool& alreadyGone) noexcept {
    FileDescriptor queue(kqueue());
    if (!queue.isValid()) {
        return queue;
    }
    struct kevent change {};
    EV_SET(&change, pid, EVFILT_PROC, EV_ADD, NOTE_EXIT | NOTE_EXITSTATUS, 0, nullptr);
    if (kevent(queue.get(), &change, 1, nullptr, 0, nullptr) < 0) {
        alreadyGone = errno == ESRCH;
        queue.close();
    }
    return queue;
}
#endif

}  // namespace

ProcessHandle::ProcessHandle(pid_t pid) noexcept : pid_(pid) {
#if defined(__linux__)
    handle_ = FileDescriptor(openProcessHandle(pid));
#elif defined(__APPLE__)
    bool gone = false;
    handle_ = exitQueueFor(pid, gone);
    if (gone) {
        // Not collected yet, so still ours: the exit is in the past, not lost.
        exitSeen_ = true;
        transferred_ = true;
    }
#endif
}

ProcessHandle::ProcessHandle(pid_t pid, FileDescriptor watch) noexcept : pid_(pid), handle_(std::move(watch)) {}

bool ProcessHandle::isWatched() const noexcept {
#if defined(__linux__)
    return handle_.isValid() || startTime_.has_value();
#elif defined(__APPLE__)
    return handle_.isValid() || transferred_;
#else
    return false;
#endif
}

int ProcessHandle::exitDescriptor() const noexcept {
#if defined(__linux__)
    return handle_.get();
#else
    return -1;
#endif
}

void ProcessHandle::noteExit(std::optional<int> status) noexcept {
    exitSeen_ = true;
    if (status) {
        status_ = status;
    }
}

#if defined(__linux__)
bool ProcessHandle::keepByStartTime() noexcept {
    if (!handle_.isValid()) {
        return false;
    }
    const std::optional<ProcEntry> entry = procEntry(pid_);
    // Still unreaped after the look (running, or ended and waiting for us): what was read was this process.
    siginfo_t info{};
    if (!entry || waitid(P_PIDFD, static_cast<id_t>(handle_.get()), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return false;
    }
    startTime_ = entry->startTime;
    handle_.close();
    return true;
}

bool ProcessHandle::recognizeByProgram(const std::filesystem::path& program) noexcept {
    if (handle_.isValid() || startTime_) {
        return true;
    }
    try {
        const std::optional<ProcEntry> entry = procEntry(pid_);
        if (!entry || entry->parent != getpid() || entry->state == 'Z' || entry->state == 'X') {
            return false;
        }
        std::error_code error;
        const std::filesystem::path running =
            std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe", error);
        const std::filesystem::path expected = std::filesystem::canonical(program, error);
        // Looked at again: the same process all along, still running, under the number.
        const std::optional<ProcEntry> again = procEntry(pid_);
        if (error || running != expected || !again || again->startTime != entry->startTime ||
            again->state == 'Z' || again->state == 'X') {
            return false;
        }
        startTime_ = entry->startTime;
        return true;
    } catch (...) {
        return false;
    }
}

bool ProcessHandle::numberStillOurs() noexcept {
    const std::optional<ProcEntry> entry = procEntry(pid_);
    return entry && entry->startTime == *startTime_;
}
#endif

bool ProcessHandle::hasExited() noexcept {
    if (exitSeen_ || reaped_) {
        return true;
    }
#if defined(__linux__)
    if (handle_.isValid()) {
        pollfd entry{handle_.get(), POLLIN, 0};
        exitSeen_ = poll(&entry, 1, 0) == 1;
    } else if (startTime_) {
        const std::optional<ProcEntry> entry = procEntry(pid_);
        // Gone, or the number carried by a later process: ended and collected by someone else.
        exitSeen_ = !entry || entry->startTime != *startTime_ || entry->state == 'Z' || entry->state == 'X';
    }
#elif defined(__APPLE__)
    if (handle_.isValid()) {
        // The queue may also hold what an exit watch added (its pipes); those are passed over.
        struct kevent happened[4];
        const timespec now{0, 0};
        const int count = kevent(handle_.get(), nullptr, 0, happened, 4, &now);
        for (int i = 0; i < count; ++i) {
            if (happened[i].filter == EVFILT_PROC) {
                noteExit((happened[i].fflags & NOTE_EXITSTATUS) != 0
                             ? std::optional<int>(static_cast<int>(happened[i].data))
                             : std::nullopt);
            }
        }
    }
#endif
    return exitSeen_;
}

ProcessHandle::Ending ProcessHandle::reap(bool block) {
    if (reaped_) {
        return endedUnknown();
    }
    if (!isWatched()) {
        Ending ending = endedUnknown();
        ending.unwatched = true;
        return ending;
    }
#if defined(__linux__)
    if (startTime_) {
        // Only the reaper holds a process so, and only ever looks: a zombie
        // under the number that started when ours did is ours.
        if (!numberStillOurs()) {
            reaped_ = true;
            return endedUnknown();
        }
        if (!hasExited()) {
            return {};
        }
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG) != 0 || info.si_pid != pid_) {
            reaped_ = true;
            return endedUnknown();
        }
        reaped_ = true;
        return endingOf(info);
    }
    const int options = WEXITED | (block ? 0 : WNOHANG);
    siginfo_t info{};
    const int done =
        retryOnEintr([&] { return waitid(P_PIDFD, static_cast<id_t>(handle_.get()), &info, options); });
    if (done != 0 && errno == EINVAL) {
        // A kernel with pidfds but without waiting on them (5.3): what is left is the number, never used.
        handle_.close();
        Ending ending = endedUnknown();
        ending.unwatched = true;
        return ending;
    }
    if (done != 0) {
        // ECHILD: the host collected it first.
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
#elif defined(__APPLE__)
    if (!hasExited()) {
        if (!block || !handle_.isValid()) {
            return {};
        }
        struct kevent happened {};
        while (!exitSeen_) {
            const int count = kevent(handle_.get(), nullptr, 0, &happened, 1, nullptr);
            if (count == 1 && happened.filter == EVFILT_PROC) {
                noteExit((happened.fflags & NOTE_EXITSTATUS) != 0
                             ? std::optional<int>(static_cast<int>(happened.data))
                             : std::nullopt);
            } else if (count < 0 && errno != EINTR) {
                break;
            }
        }
        if (!exitSeen_) {
            return {};
        }
    }
    // Seen ended and not yet collected by us: the number stays this process's
    // until someone collects it, and numbers are handed out in turn, so a
    // collection by the host cannot be followed at once by another process under it.
    int status = 0;
    const pid_t done = retryOnEintr([&] { return waitpid(pid_, &status, 0); });
    reaped_ = true;
    handle_.close();
    if (done == pid_) {
        return endingOfStatus(status);
    }
    // The host collected it; the exit watch may still have told its status.
    return status_ ? endingOfStatus(*status_) : endedUnknown();
#else
    (void)block;
    return endedUnknown();
#endif
}

bool ProcessHandle::kill() noexcept {
    if (!isWatched() || hasExited()) {
        return false;
    }
#if defined(__linux__) && defined(SYS_pidfd_send_signal)
    if (handle_.isValid()) {
        return syscall(SYS_pidfd_send_signal, handle_.get(), SIGKILL, nullptr, 0) == 0;
    }
    return false;
#elif defined(__APPLE__)
    // Its exit not seen an instant ago: the number is still its own.
    return handle_.isValid() && ::kill(pid_, SIGKILL) == 0;
#else
    return false;
#endif
}

std::string describeEnding(const ProcessHandle::Ending& ending, std::string_view when) {
    const std::string suffix = " (" + std::string(when) + ")";
    if (ending.unwatched) {
        return "Child process left to the host: nothing tells it from another process" + suffix;
    }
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
