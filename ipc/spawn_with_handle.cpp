// The spawn that hands back the app's handle with the app. Linux: the C
// library's pidfd_spawn where it has one; otherwise the kernel's clone3 (or
// clone) with CLONE_PIDFD and CLONE_VFORK, whose child does nothing but the
// plan's descriptor moves, its signal state and execve, in raw system calls.
// Apple: posix_spawn suspended, so that the exit watch holds the process
// before it can end, then SIGCONT.
#include "ipc/spawn_with_handle.h"

#if defined(KOVIRA_HAVE_PIDFD_SPAWN)
#include <sys/pidfd.h>
#endif

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/sched.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "posix/all_signals_blocked.h"
#include "posix/eintr.h"

namespace kovira {

namespace {

[[noreturn]] void throwSpawnFailure(int error) {
    throw std::runtime_error("exec() failed: " + std::system_category().message(error));
}

// What fails before the spawn itself is named as what it is.
[[noreturn]] void throwLaunchFailure(const char* what, int error) {
    throw std::runtime_error(std::string(what) + std::system_category().message(error));
}

void checkSpawnCall(int error) {
    if (error != 0) {
        throwLaunchFailure("The app's launch could not be prepared: ", error);
    }
}

class SpawnFileActions {
public:
    explicit SpawnFileActions(const SpawnPlan& plan) {
        checkSpawnCall(posix_spawn_file_actions_init(&actions_));
        try {
            for (const auto& [from, to] : plan.duplicates) {
                checkSpawnCall(posix_spawn_file_actions_adddup2(&actions_, from, to));
            }
            for (const int descriptor : plan.kept) {
                keep(descriptor);
            }
            closeFrom(plan.closeFrom);
            checkSpawnCall(posix_spawn_file_actions_addchdir_np(&actions_, plan.directory.c_str()));
        } catch (...) {
            posix_spawn_file_actions_destroy(&actions_);
            throw;
        }
    }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions_); }

    const posix_spawn_file_actions_t* get() const noexcept { return &actions_; }

private:
    void keep([[maybe_unused]] int descriptor) {
#if defined(KOVIRA_HAVE_SPAWN_CLOEXEC_DEFAULT)
        // A stream the host has closed stays closed; naming it would fail the spawn.
        if (fcntl(descriptor, F_GETFD) >= 0) {
            checkSpawnCall(posix_spawn_file_actions_addinherit_np(&actions_, descriptor));
        }
#endif
    }

    void closeFrom([[maybe_unused]] int lowest) {
#if defined(KOVIRA_HAVE_SPAWN_CLOSEFROM) && !defined(KOVIRA_HAVE_SPAWN_CLOEXEC_DEFAULT)
        checkSpawnCall(posix_spawn_file_actions_addclosefrom_np(&actions_, lowest));
#endif
    }

    posix_spawn_file_actions_t actions_;
};

// An empty signal mask and every signal at its default action, whatever the host blocks or ignores.
class SpawnAttributes {
public:
    explicit SpawnAttributes(short extraFlags) {
        checkSpawnCall(posix_spawnattr_init(&attributes_));
        short flags = static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags);
#if defined(KOVIRA_HAVE_SPAWN_CLOEXEC_DEFAULT)
        flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        // Their actions cannot be changed, and some systems refuse to be asked.
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        try {
            checkSpawnCall(posix_spawnattr_setflags(&attributes_, flags));
            checkSpawnCall(posix_spawnattr_setsigmask(&attributes_, &none));
            checkSpawnCall(posix_spawnattr_setsigdefault(&attributes_, &all));
        } catch (...) {
            posix_spawnattr_destroy(&attributes_);
            throw;
        }
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }

    const posix_spawnattr_t* get() const noexcept { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

pid_t spawnByPosixSpawn(const SpawnPlan& plan, short extraFlags) {
    const SpawnFileActions actions(plan);
    const SpawnAttributes attributes(extraFlags);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, plan.program.c_str(), actions.get(), attributes.get(),
                                  plan.arguments.data(), plan.environment);
    if (error != 0) {
        throwSpawnFailure(error);
    }
    return pid;
}

#if defined(__linux__)

// The child's report of a failed exec: a page it shares with the parent.
class SharedErrorSlot {
public:
    SharedErrorSlot()
        : page_(mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)) {
        if (page_ == MAP_FAILED) {
            throwLaunchFailure("The app's launch could not be prepared: ", errno);
        }
        *slot() = 0;
    }
    SharedErrorSlot(const SharedErrorSlot&) = delete;
    SharedErrorSlot& operator=(const SharedErrorSlot&) = delete;
    ~SharedErrorSlot() { munmap(page_, sizeof(int)); }

    volatile int* slot() const noexcept { return static_cast<volatile int*>(page_); }

private:
    void* page_;
};

// The kernel's sigaction with every field zero: SIG_DFL, no flags, empty mask.
struct KernelDefaultAction {
    unsigned long words[4] = {};
};
// The kernel's signal set is 64 bits wide.
constexpr unsigned long kKernelSignalSetSize = 8;
constexpr int kKernelSignalCount = 64;

// What the child reads: plain data, laid out before the clone.
struct ChildWork {
    const char* program;
    char* const* arguments;
    char* const* environment;
    const std::pair<int, int>* duplicates;
    std::size_t duplicateCount;
    int closeFrom;
    int descriptorLimit;
    const char* directory;
    volatile int* failure;
};

// The child, a copy of the parent (no CLONE_VM) that the parent waits for
// until it has called execve or ended. Another thread of the host may have
// held a lock of the C library or a sanitizer at the clone, so the child
// touches neither: only raw system calls on data laid out before the clone.
__attribute__((no_sanitize("address", "thread", "undefined"))) [[noreturn]] void runChild(
    const ChildWork& work) noexcept {
    const KernelDefaultAction byDefault;
    for (int signal = 1; signal <= kKernelSignalCount; ++signal) {
        // SIGKILL and SIGSTOP refuse, which changes nothing.
        syscall(SYS_rt_sigaction, signal, &byDefault, nullptr, kKernelSignalSetSize);
    }
    const unsigned long noSignals = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &noSignals, nullptr, kKernelSignalSetSize);
    int error = 0;
    for (std::size_t i = 0; i < work.duplicateCount && error == 0; ++i) {
        if (syscall(SYS_dup3, work.duplicates[i].first, work.duplicates[i].second, 0) < 0) {
            error = errno;
        }
    }
    if (error == 0) {
#if defined(SYS_close_range)
        if (syscall(SYS_close_range, work.closeFrom, ~0U, 0) != 0)
#endif
        {
            for (int descriptor = work.closeFrom; descriptor < work.descriptorLimit; ++descriptor) {
                syscall(SYS_close, descriptor);
            }
        }
        if (syscall(SYS_chdir, work.directory) != 0) {
            error = errno;
        } else {
            syscall(SYS_execve, work.program, work.arguments, work.environment);
            error = errno;
        }
    }
    *work.failure = error != 0 ? error : ENOEXEC;
    syscall(SYS_exit_group, 127);
    __builtin_unreachable();
}

// A new process that shares nothing with this one but what clone leaves
// shared for vfork's sake, or -1 with errno when the kernel refuses.
long cloneWithHandle(int& handle) noexcept {
#if defined(SYS_clone3)
    struct clone_args arguments {};
    arguments.flags = CLONE_PIDFD | CLONE_VFORK;
    arguments.pidfd = reinterpret_cast<std::uintptr_t>(&handle);
    arguments.exit_signal = SIGCHLD;
    const long pid = syscall(SYS_clone3, &arguments, CLONE_ARGS_SIZE_VER0);
    if (pid >= 0) {
        return pid;
    }
#endif
#if defined(__x86_64__) || defined(__aarch64__) || defined(__i386__) || defined(__arm__)
    // Kernels before 5.3 (or a sandbox that refuses clone3): the older call,
    // which takes the handle's place as its third argument on these machines.
    return syscall(SYS_clone, CLONE_PIDFD | CLONE_VFORK | SIGCHLD, nullptr, &handle, nullptr, nullptr);
#else
    errno = ENOSYS;
    return -1;
#endif
}

int descriptorLimit() noexcept {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 1 << 20) {
        return 1 << 20;
    }
    return static_cast<int>(limit.rlim_cur);
}

#if !defined(P_PIDFD)
constexpr idtype_t P_PIDFD = static_cast<idtype_t>(3);
#endif

// None when the kernel gives no atomic handle at all.
std::optional<ProcessHandle> spawnByClone(const SpawnPlan& plan) {
    const SharedErrorSlot failure;
    const ChildWork work{plan.program.c_str(), plan.arguments.data(), plan.environment, plan.duplicates.data(),
                         plan.duplicates.size(), plan.closeFrom, descriptorLimit(), plan.directory.c_str(),
                         failure.slot()};
    int handle = -1;
    long pid = -1;
    {
        const AllSignalsBlocked blocked;
        pid = cloneWithHandle(handle);
        if (pid == 0) {
            runChild(work);
        }
    }
    if (pid < 0) {
        return std::nullopt;
    }
    // CLONE_VFORK: the child has called execve or ended by now.
    FileDescriptor watch(handle);
    const int error = *failure.slot();
    if (error != 0) {
        if (watch.isValid()) {
            siginfo_t info{};
            retryOnEintr([&] { return waitid(P_PIDFD, static_cast<id_t>(watch.get()), &info, WEXITED); });
        }
        throwSpawnFailure(error);
    }
    // A kernel before 5.2 ignores CLONE_PIDFD: then only the number is known.
    ProcessHandle process(static_cast<pid_t>(pid), std::move(watch));
    process.recognizeByProgram(plan.program);
    return process;
}

#endif  // __linux__

}  // namespace

ProcessHandle spawnWithHandle(const SpawnPlan& plan) {
#if defined(__linux__)
#if defined(KOVIRA_HAVE_PIDFD_SPAWN)
    {
        const SpawnFileActions actions(plan);
        const SpawnAttributes attributes(0);
        int handle = -1;
        const int error = pidfd_spawn(&handle, plan.program.c_str(), actions.get(), attributes.get(),
                                      plan.arguments.data(), plan.environment);
        if (error == 0) {
            FileDescriptor watch(handle);
            return ProcessHandle(pidfd_getpid(watch.get()), std::move(watch));
        }
        // The kernel may refuse clone3 while the older clone still gives a handle.
        if (error != ENOSYS && error != EPERM) {
            throwSpawnFailure(error);
        }
    }
#endif
    if (std::optional<ProcessHandle> process = spawnByClone(plan)) {
        return std::move(*process);
    }
    // No atomic handle from this kernel: the number, acted on only while
    // /proc shows the app's own program under it.
    ProcessHandle process(spawnByPosixSpawn(plan, 0), FileDescriptor());
    process.recognizeByProgram(plan.program);
    return process;
#elif defined(__APPLE__)
    // Suspended, it cannot end, so its number is surely its own while the
    // exit watch is registered; continued once the watch holds it.
    const pid_t pid = spawnByPosixSpawn(plan, POSIX_SPAWN_START_SUSPENDED);
    ProcessHandle process(pid);
    ::kill(pid, SIGCONT);
    return process;
#else
    return ProcessHandle(spawnByPosixSpawn(plan, 0), FileDescriptor());
#endif
}

}  // namespace kovira
