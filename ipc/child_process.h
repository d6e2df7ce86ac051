// Handle of a started app: status bytes in, supervision out.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace kovira {

class WaitStop;

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Exactly `length` bytes from the status pipe; IpcException "IPC pipe read error"
    // otherwise, also as soon as the app has ended without them; WaitStopped
    // once the stop given to stopWaitsWith has been asked for.
    virtual void read(void* buffer, std::size_t length) = 0;
    // All `length` bytes to the app's standard input; IpcException otherwise.
    virtual void write(const void* buffer, std::size_t length) = 0;
    // Lets go of the app without blocking; it is reaped in the background if still running.
    virtual void detach() = 0;
    // Blocks until the app ends; its exit code, or for an app ended by a
    // signal the signal's number (with 0x80 when it dumped core); -2 when its
    // status is unknown (the host collected it first).
    virtual int wait() = 0;

    struct Ending {
        bool exited = false;            // the app ended within the limit and has been reaped
        bool stopped = false;           // the user stopped the wait first
        std::optional<char> firstByte;  // the first byte it wrote on the status pipe meanwhile
    };
    // Waits at most `limit` for the app to end, reading and dropping all it
    // writes on the status pipe so that it never blocks on a full pipe. An app
    // still running afterwards is still this handle's to detach or kill.
    virtual Ending waitForExit(std::chrono::milliseconds limit) = 0;
    // From now on read and waitForExit also end when `stop` is asked for; it must outlive the handle.
    virtual void stopWaitsWith(const WaitStop& stop) = 0;
    virtual ~ChildProcess() = default;
};

}  // namespace kovira
