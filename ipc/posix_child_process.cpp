// The app started by fork and execv, with its input and status pipes.
#include "ipc/posix_child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ipc/eintr.h"
#include "ipc/ipc_exception.h"

namespace kovira {

namespace {

// Only for the forked child: stdio and iostream locks may have been held by
// another thread of the host at the moment of the fork.
void writeChildLine(const char* text) noexcept {
    const std::size_t length = std::strlen(text);
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, length);
}

void clearCloseOnExec(int descriptor) noexcept {
    const int flags = fcntl(descriptor, F_GETFD);
    fcntl(descriptor, F_SETFD, flags & ~FD_CLOEXEC);
}

void reapInBackground(pid_t pid) {
    std::thread([pid] {
        if (retryOnEintr([pid] { return waitpid(pid, nullptr, 0); }) == pid) {
            std::cerr << "Child process finished successfully (async)" << std::endl;
        } else {
            std::cerr << "Error while async child wait" << std::endl;
        }
    }).detach();
}

}  // namespace

PosixChildProcess::PosixChildProcess(const std::filesystem::path& appPath, ArgumentProvider arguments,
                                     bool useOutFd) {
    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork() failed");
    }
    if (pid_ == 0) {
        runChild(appPath, arguments, useOutFd);
    }
    inputPipe_.readEnd.close();
    statusPipe_.writeEnd.close();
}

// ---- Danger zone: runs in the forked child, between fork and execv. ----
// Only the forking thread exists here; the host's other threads vanished,
// possibly holding locks. Every way out is execv or _exit(1), never a return
// into the host and never its exit handlers.
void PosixChildProcess::runChild(const std::filesystem::path& appPath, const ArgumentProvider& arguments,
                                 bool useOutFd) noexcept {
    try {
        inputPipe_.writeEnd.close();
        statusPipe_.readEnd.close();
        // Our ends are numbered above the standard streams (makePipe), so dup2 always
        // makes a fresh, inheritable descriptor here.
        dup2(inputPipe_.readEnd.get(), STDIN_FILENO);
        std::string statusDescriptorText;
        if (useOutFd) {
            clearCloseOnExec(statusPipe_.writeEnd.get());
            statusDescriptorText = std::to_string(statusPipe_.writeEnd.get());
        } else {
            dup2(statusPipe_.writeEnd.get(), STDOUT_FILENO);
        }

        const std::string programName = appPath.filename().string();
        const std::vector<std::string> argumentList = arguments();

        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(programName.c_str()));
        for (const std::string& argument : argumentList) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        static char outFdOption[] = "--outfd";
        if (useOutFd) {
            argv.push_back(outFdOption);
            argv.push_back(const_cast<char*>(statusDescriptorText.c_str()));
        }
        argv.push_back(nullptr);

        [[maybe_unused]] const int changed = chdir(appPath.parent_path().c_str());
        execv(appPath.c_str(), argv.data());
        writeChildLine("exec() failed\n");
    } catch (...) {
        writeChildLine("Exception in child process\n");
    }
    _exit(1);
}
// ---- End of the danger zone. ----

PosixChildProcess::~PosixChildProcess() {
    if (!reaped_ && waitpid(pid_, nullptr, WNOHANG) == 0) {
        try {
            std::cerr << "child process was abandoned, killing it" << std::endl;
        } catch (...) {
        }
        kill(pid_, SIGKILL);
        retryOnEintr([this] { return waitpid(pid_, nullptr, 0); });
    }
}

ExitWatch& PosixChildProcess::exitWatch() {
    if (!exitWatch_) {
        exitWatch_.emplace(pid_, statusPipe_.readEnd.get());
    }
    return *exitWatch_;
}

// A process the app started may hold the pipe's other end long after the app
// is gone: the app's own exit ends the wait as end of file would.
void PosixChildProcess::read(void* buffer, std::size_t length) {
    auto* next = static_cast<char*>(buffer);
    while (length > 0) {
        if (!exitWatch().wait(std::nullopt).readable) {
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
    const ssize_t n = ::write(inputPipe_.writeEnd.get(), buffer, length);
    if (n < 0 || static_cast<std::size_t>(n) != length) {
        throw IpcException("IPC pipe write error");
    }
}

void PosixChildProcess::detach() {
    reaped_ = true;
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        std::cerr << "Child process finished successfully (sync)" << std::endl;
        return;
    }
    reapInBackground(pid_);
}

int PosixChildProcess::wait() {
    int status = -2;
    retryOnEintr([this, &status] { return waitpid(pid_, &status, 0); });
    reaped_ = true;
    if ((status & 0x7F) == 0) {
        return (status >> 8) & 0xFF;
    }
    return status;
}

ChildProcess::Ending PosixChildProcess::waitForExit(std::chrono::milliseconds limit) {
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
            }
        }
        if (event.exited) {
            // Already ended: this only collects it.
            retryOnEintr([this] { return waitpid(pid_, nullptr, 0); });
            reaped_ = true;
            ending.exited = true;
            return ending;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return ending;
        }
    }
}

}  // namespace kovira
