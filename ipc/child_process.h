// Handle of a started app: status bytes in, supervision out.
#pragma once

#include <cstddef>

namespace kovira {

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Exactly `length` bytes from the status pipe; IpcException "IPC pipe read error" otherwise.
    virtual void read(void* buffer, std::size_t length) = 0;
    // All `length` bytes to the app's standard input in one call; IpcException otherwise.
    virtual void write(const void* buffer, std::size_t length) = 0;
    // Lets go of the app without blocking; it is reaped in the background if still running.
    virtual void detach() = 0;
    // Blocks until the app ends; its exit code, or the raw wait status (-2 when waiting failed).
    virtual int wait() = 0;
    virtual ~ChildProcess() = default;
};

}  // namespace kovira
