// The app started with its process handle (spawnWithHandle), with its input and status pipes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ipc/child_process.h"
#include "ipc/exit_watch.h"
#include "ipc/pipe.h"
#include "ipc/process_handle.h"
#include "ipc/shared_image_buffer.h"

namespace kovira {

class PosixChildProcess : public ChildProcess {
public:
    // Starts `appPath` with "shm://<n>:<size>", then `options`, then (with
    // `useOutFd`) "--outfd <m>"; without it the status pipe is the app's
    // standard output. The app inherits only its standard streams, the segment
    // and the status pipe, with an empty signal mask and default dispositions.
    // Throws std::runtime_error "exec() failed: <reason>" when the spawn fails,
    // and one that names the pipe, the descriptors or the launch's preparation
    // when those fail first; nothing is left open or running then.
    PosixChildProcess(const std::filesystem::path& appPath, SegmentHandle segment,
                      const std::vector<std::string>& options, bool useOutFd);
    ~PosixChildProcess() override;

    void read(void* buffer, std::size_t length) override;
    void write(const void* buffer, std::size_t length) override;
    void detach() override;
    int wait() override;
    Ending waitForExit(std::chrono::milliseconds limit) override;
    void stopWaitsWith(const WaitStop& stop) override;
    // The app's process number while this handle holds it; -1 once reaped or detached.
    pid_t pid() const noexcept { return process_ ? process_->pid() : -1; }

private:
    // Came with the spawn; handed to the reaper by detach.
    std::optional<ProcessHandle> process_;
    Pipe inputPipe_;
    Pipe statusPipe_;
    bool reaped_ = false;
    int stop_ = -1;
    // Made at the first wait for the app; it goes before the process handle.
    std::optional<ExitWatch> exitWatch_;

    ExitWatch& exitWatch();
};

}  // namespace kovira
