// The platform where CoreFoundation and AppKit are absent: bundles read from
// their macOS layout, dialogs on the terminal, the wait window as a blocking hand-over.
#pragma once

#if !defined(__linux__)
#error "linux_platform.h is for Linux builds"
#endif

#include <functional>
#include <optional>

#include "ipc/pipe.h"
#include "platform/linux/terminal.h"
#include "platform/modal_wait.h"
#include "platform/posix/posix_platform.h"

namespace kovira {

class LinuxPlatform : public PosixPlatform {
public:
    std::int32_t validateAppBundle(const std::filesystem::path& bundlePath,
                                   std::filesystem::path& executablePath) override;
    std::filesystem::path askAppPath() override;
    std::filesystem::path resourcesDir() override;
    void showMessage(const std::string& text) override;
    // Makes the wake-up pipe of the terminal wait, before any worker can use it.
    void beforeWorkerStart() override;
    // On a terminal, a line typed there that no other process takes stops the wait.
    void runWaitWindow(const std::function<void()>& stopWaiting) override;
    void closeWaitWindow() override;

private:
    void waitOnTerminal(Terminal& terminal, const std::function<void()>& stopWaiting, bool& stopAsked);

    // Written by the worker when it hands something over; the terminal wait watches it.
    std::optional<Pipe> wakeUp_;
    // The wait outlives the Start call's frame: the worker may still be
    // signalling when the main thread has already returned.
    ModalWait wait_{[this] { wakeTerminalWait(); }};

    void wakeTerminalWait() noexcept;
};

}  // namespace kovira
