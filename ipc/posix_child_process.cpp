// The app started with its process handle, with its input and status pipes.
// Nothing of the plug-in runs in the new process: the argument vector, the
// descriptors, the working directory and the signal state are all prepared
// here as the spawn's plan.
#include "ipc/posix_child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "posix/eintr.h"
#include "posix/file_descriptor.h"
#include "ipc/app_reaper.h"
#include "ipc/spawn_with_handle.h"
#include "ipc/ipc_exception.h"
#include "ipc/wait_stop.h"
#include "protocol/command_line_words.h"

#if defined(__APPLE__)
#include <crt_externs.h>
#else
extern char** environ;
#endif

namespace kovira {

namespace {

// The app finds the segment and (with --outfd) the status pipe right above its
// standard streams; every higher number is closed for it.
constexpr int kChildSegmentDescriptor = STDERR_FILENO + 1;
constexpr int kChildStatusDescriptor = STDERR_FILENO + 2;
constexpr int kFirstUnusedChildDescriptor = STDERR_FILENO + 3;

// What fails before the spawn itself is named as what it is.
[[noreturn]] void throwLaunchFailure(const char* what, int error) {
    throw std::runtime_error(std::string(what) + std::system_category().message(error));
}

char** currentEnvironment() noexcept {
#if defined(__APPLE__)
    return *_NSGetEnviron();
#else
    return environ;
#endif
}

// A close-on-exec copy numbered above every number the app is given, so that
// no file action overwrites a descriptor that a later one still reads.
FileDescriptor copyAboveChildNumbers(int descriptor) {
    const int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, kFirstUnusedChildDescriptor);
    if (copy < 0) {
        throwLaunchFailure("The app's descriptors could not be prepared: ", errno);
    }
    return FileDescriptor(copy);
}

// Exit code as it was, a signal as its number (0x80 added for a core), -2 for a status the host took.
int waitResult(const ProcessHandle::Ending& ending) {
    if (ending.exitCode) {
        return *ending.exitCode;
    }
    if (ending.signal) {
        return *ending.signal | (ending.coreDumped ? 0x80 : 0);
    }
    return -2;
}

}  // namespace

PosixChildProcess::PosixChildProcess(const std::filesystem::path& appPath, SegmentHandle segment,
                                     const std::vector<std::string>& options, bool useOutFd) {
    // Absolute, since the working directory changes before the program is looked up.
    const std::filesystem::path program = std::filesystem::absolute(appPath);
    const std::string programName = appPath.filename().string();
    const std::string directory = program.parent_path().string();

    std::vector<std::string> words;
    words.push_back(std::string(kSegmentScheme) + std::to_string(kChildSegmentDescriptor) + ":" +
                    std::to_string(segment.size));
    words.insert(words.end(), options.begin(), options.end());
    if (useOutFd) {
        words.emplace_back(kOutFdOption);
        words.push_back(std::to_string(kChildStatusDescriptor));
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(programName.c_str()));
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    const FileDescriptor segmentCopy = copyAboveChildNumbers(segment.descriptor);
    const FileDescriptor statusCopy = useOutFd ? copyAboveChildNumbers(statusPipe_.writeEnd.get()) : FileDescriptor();

    SpawnPlan plan;
    plan.program = program.string();
    plan.arguments = std::move(argv);
    plan.environment = currentEnvironment();
    // The pipe ends are above the standard streams (makePipe), so these two run first.
    plan.duplicates.emplace_back(inputPipe_.readEnd.get(), STDIN_FILENO);
    if (useOutFd) {
        plan.kept.push_back(STDOUT_FILENO);
    } else {
        plan.duplicates.emplace_back(statusPipe_.writeEnd.get(), STDOUT_FILENO);
    }
    plan.kept.push_back(STDERR_FILENO);
    plan.duplicates.emplace_back(segmentCopy.get(), kChildSegmentDescriptor);
    if (useOutFd) {
        plan.duplicates.emplace_back(statusCopy.get(), kChildStatusDescriptor);
    }
    plan.closeFrom = useOutFd ? kChildStatusDescriptor + 1 : kChildSegmentDescriptor + 1;
    plan.directory = directory;
    process_.emplace(spawnWithHandle(plan));
    inputPipe_.readEnd.close();
    statusPipe_.writeEnd.close();
}

PosixChildProcess::~PosixChildProcess() {
    exitWatch_.reset();
    if (reaped_ || !process_) {
        return;
    }
    if (!process_->hasExited()) {
        if (process_->kill()) {
            try {
                std::cerr << "child process was abandoned, killing it" << std::endl;
            } catch (...) {
            }
        } else if (!process_->hasExited()) {
            // Only its number is known, which is never signalled: it is the reaper's to look after.
            try {
                reapWhenEnded(std::move(*process_));
            } catch (...) {
            }
            return;
        }
    }
    // Killed, or it ended meanwhile: collected here, with no thread left behind.
    process_->reap(true);
}

ExitWatch& PosixChildProcess::exitWatch() {
    if (!exitWatch_) {
        exitWatch_.emplace(*process_, statusPipe_.readEnd.get());
        exitWatch_->watchStop(stop_);
    }
    return *exitWatch_;
}

void PosixChildProcess::stopWaitsWith(const WaitStop& stop) {
    stop_ = stop.descriptor();
    if (exitWatch_) {
        exitWatch_->watchStop(stop_);
    }
}

// A process the app started may hold the pipe's other end long after the app
// is gone: the app's own exit ends the wait as end of file would.
void PosixChildProcess::read(void* buffer, std::size_t length) {
    auto* next = static_cast<char*>(buffer);
    while (length > 0) {
        const ExitWatch::Event event = exitWatch().wait(std::nullopt);
        // What the app sent before the user stopped still counts.
        if (event.stopped && !event.readable) {
            throw WaitStopped();
        }
        if (!event.readable) {
            throw IpcException("IPC pipe read error");
        }
        const ssize_t n = retryOnEintr([&] { return ::read(statusPipe_.readEnd.get(), next, length); });
        if (n <= 0) {
            throw IpcException("IPC pipe read error");
        }
        next += n;
        length -= static_cast<std::size_t>(n);
    }
}

void PosixChildProcess::write(const void* buffer, std::size_t length) {
    const auto* next = static_cast<const char*>(buffer);
    while (length > 0) {
        const ssize_t n = retryOnEintr([&] { return ::write(inputPipe_.writeEnd.get(), next, length); });
        if (n <= 0) {
            throw IpcException("IPC pipe write error");
        }
        next += n;
        length -= static_cast<std::size_t>(n);
    }
}

void PosixChildProcess::detach() {
    if (reaped_) {
        return;  // waited for or detached already
    }
    reaped_ = true;
    exitWatch_.reset();
    if (process_->hasExited()) {
        const ProcessHandle::Ending ending = process_->reap(true);
        process_.reset();
        std::cerr << describeEnding(ending, "sync") << std::endl;
        return;
    }
    ProcessHandle process = std::move(*process_);
    process_.reset();
    reapWhenEnded(std::move(process));
}

int PosixChildProcess::wait() {
    if (!process_) {
        return -2;  // detached: the reaper's now
    }
    exitWatch_.reset();
    reaped_ = true;
    return waitResult(process_->reap(true));
}

ChildProcess::Ending PosixChildProcess::waitForExit(std::chrono::milliseconds limit) {
    if (reaped_) {
        Ending gone;
        gone.exited = true;
        return gone;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Ending ending;
    ExitWatch& watch = exitWatch();
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const ExitWatch::Event event = watch.wait(std::max(left, std::chrono::milliseconds{0}));
        if (event.readable) {
            char bytes[4096];
            const ssize_t n = retryOnEintr([&] { return ::read(statusPipe_.readEnd.get(), bytes, sizeof bytes); });
            if (n > 0 && !ending.firstByte) {
                ending.firstByte = bytes[0];
            } else if (n <= 0) {
                watch.ignoreDescriptor();
                if (!process_->isWatched()) {
                    // Unwatched, the end of its status pipe is all that tells of its end.
                    process_->noteExit();
                    exitWatch_.reset();
                    process_->reap(false);
                    reaped_ = true;
                    ending.exited = true;
                    return ending;
                }
            }
        }
        if (event.exited) {
            // Already ended: this only collects it, or learns that the host did.
            exitWatch_.reset();
            process_->reap(true);
            reaped_ = true;
            ending.exited = true;
            return ending;
        }
        if (event.stopped) {
            // The style byte, if it came, is kept.
            ending.stopped = true;
            return ending;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return ending;
        }
    }
}

}  // namespace kovira
