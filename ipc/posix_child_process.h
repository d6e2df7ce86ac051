// The app started by fork and execv, with its input and status pipes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>

#include "ipc/child_process.h"
#include "ipc/exit_watch.h"
#include "ipc/pipe.h"

namespace kovira {

class PosixChildProcess : public ChildProcess {
public:
    // Returns in the plug-in only, after the fork. `useOutFd` hands the app the
    // status pipe as "--outfd <n>" instead of as its standard output.
    // Throws std::runtime_error "pipe() failed" or "fork() failed".
    PosixChildProcess(const std::filesystem::path& appPath, ArgumentProvider arguments, bool useOutFd);
    ~PosixChildProcess() override;

    void read(void* buffer, std::size_t length) override;
    void write(const void* buffer, std::size_t length) override;
    void detach() override;
    int wait() override;
    Ending waitForExit(std::chrono::milliseconds limit) override;

private:
    [[noreturn]] void runChild(const std::filesystem::path& appPath, const ArgumentProvider& arguments,
                               bool useOutFd) noexcept;

    pid_t pid_ = -1;
    Pipe inputPipe_;
    Pipe statusPipe_;
    bool reaped_ = false;
    // Made at the first wait for the app; it must not outlive the pid.
    std::optional<ExitWatch> exitWatch_;

    ExitWatch& exitWatch();
};

}  // namespace kovira
