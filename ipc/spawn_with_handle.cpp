// The spawn that hands back the app's handle with the app. Linux: the C
// library's pidfd_spawn where it has one; otherwise the C library's clone with
// CLONE_PIDFD, CLONE_VM and CLONE_VFORK, as its own spawn starts a child,
// whose child does nothing but the plan's descriptor moves, its signal state
// and execve, in system calls made straight to the kernel.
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
#include <dlfcn.h>
#include <gnu/lib-names.h>
#include <sched.h>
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

// The child's stack: its own, since it shares the parent's memory (CLONE_VM).
class ChildStack {
public:
    ChildStack()
        : base_(mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0)) {
        if (base_ == MAP_FAILED) {
            throwLaunchFailure("The app's launch could not be prepared: ", errno);
        }
    }
    ChildStack(const ChildStack&) = delete;
    ChildStack& operator=(const ChildStack&) = delete;
    ~ChildStack() { munmap(base_, kSize); }

    void* top() const noexcept { return static_cast<char*>(base_) + kSize; }

private:
    // The child's one frame and the kernel's entry need a few hundred bytes.
    static constexpr std::size_t kSize = 64 * 1024;
    void* base_;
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
    volatile int failure;  // the child's errno when it could not run the program
};

// A system call straight to the kernel, -errno on failure: the child shares
// the parent's thread data, errno included, and must call nothing that could
// be interposed (a test's or a sanitizer's syscall).
__attribute__((no_sanitize("address", "thread", "undefined"))) long kernelCall(long number, long a = 0, long b = 0,
                                                                              long c = 0, long d = 0) noexcept {
#if defined(__x86_64__)
    long result;
    register long r10 asm("r10") = d;
    asm volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10) : "rcx", "r11", "memory");
    return result;
#elif defined(__aarch64__)
    register long x8 asm("x8") = number;
    register long x0 asm("x0") = a;
    register long x1 asm("x1") = b;
    register long x2 asm("x2") = c;
    register long x3 asm("x3") = d;
    asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
    return x0;
#else
    const long result = syscall(number, a, b, c, d);
    return result < 0 ? -errno : result;
#endif
}

// The child, in the parent's memory on a stack of its own, while the parent
// waits (CLONE_VFORK) until it has called execve or ended. Another thread of
// the host may hold a lock of the C library or a sanitizer, so the child
// touches neither: only system calls on data laid out before the clone, as
// the C library's own spawn does.
__attribute__((no_sanitize("address", "thread", "undefined"))) int runChild(void* argument) noexcept {
    ChildWork& work = *static_cast<ChildWork*>(argument);
    const KernelDefaultAction byDefault;
    for (int signal = 1; signal <= kKernelSignalCount; ++signal) {
        // SIGKILL and SIGSTOP refuse, which changes nothing. The handlers are the child's own copy.
        kernelCall(SYS_rt_sigaction, signal, reinterpret_cast<long>(&byDefault), 0, kKernelSignalSetSize);
    }
    const unsigned long noSignals = 0;
    kernelCall(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&noSignals), 0, kKernelSignalSetSize);
    long result = 0;
    for (std::size_t i = 0; i < work.duplicateCount && result >= 0; ++i) {
        result = kernelCall(SYS_dup3, work.duplicates[i].first, work.duplicates[i].second, 0);
    }
    if (result >= 0) {
#if defined(SYS_close_range)
        if (kernelCall(SYS_close_range, work.closeFrom, ~0U, 0) != 0)
#endif
        {
            for (int descriptor = work.closeFrom; descriptor < work.descriptorLimit; ++descriptor) {
                kernelCall(SYS_close, descriptor);
            }
        }
        result = kernelCall(SYS_chdir, reinterpret_cast<long>(work.directory));
        if (result >= 0) {
            result = kernelCall(SYS_execve, reinterpret_cast<long>(work.program), reinterpret_cast<long>(work.arguments),
                                reinterpret_cast<long>(work.environment));
        }
    }
    work.failure = result < 0 ? static_cast<int>(-result) : ENOEXEC;
    kernelCall(SYS_exit_group, 127);
    return 127;
}

using CloneCall = int (*)(int (*)(void*), void*, int, void*, ...);

// The C library's own clone, the entry its spawn uses to start a child on a
// new stack. Asked of the C library itself: a sanitizer's clone in front of
// it takes every clone for a fork.
CloneCall libraryClone() noexcept {
#if defined(LIBC_SO)
    static const CloneCall call = [] {
        void* library = dlopen(LIBC_SO, RTLD_LAZY | RTLD_NOLOAD);
        void* symbol = library != nullptr ? dlsym(library, "clone") : nullptr;
        if (library != nullptr) {
            dlclose(library);
        }
        return symbol != nullptr ? reinterpret_cast<CloneCall>(symbol) : &::clone;
    }();
    return call;
#else
    return &::clone;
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
    const ChildStack stack;
    ChildWork work{plan.program.c_str(), plan.arguments.data(), plan.environment, plan.duplicates.data(),
                   plan.duplicates.size(), plan.closeFrom, descriptorLimit(), plan.directory.c_str(), 0};
    int handle = -1;
    int pid = -1;
    {
        const AllSignalsBlocked blocked;
        pid = libraryClone()(runChild, stack.top(), CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &work, &handle);
    }
    if (pid < 0) {
        return std::nullopt;
    }
    // CLONE_VFORK: the child has called execve or ended by now.
    FileDescriptor watch(handle);
    if (work.failure != 0) {
        if (watch.isValid()) {
            siginfo_t info{};
            retryOnEintr([&] { return waitid(P_PIDFD, static_cast<id_t>(watch.get()), &info, WEXITED); });
        }
        throwSpawnFailure(work.failure);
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
