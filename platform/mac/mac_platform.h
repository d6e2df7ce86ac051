// The macOS platform: bundles through CoreFoundation, dialogs and the wait
// window through AppKit. Every decision lives in the portable code; this only translates.
#pragma once

#if !defined(__APPLE__)
#error "mac_platform.h is for macOS builds"
#endif

#include <sys/types.h>

#include <atomic>

#include "platform/modal_wait.h"
#include "platform/posix/posix_platform.h"

namespace kovira {

class MacPlatform : public PosixPlatform {
public:
    MacPlatform();
    // Also keeps the app's number, for the wait window to bring the app forward.
    std::unique_ptr<ChildProcess> launchChild(const std::filesystem::path& appPath, const SharedImageBuffer& segment,
                                              const std::vector<std::string>& options,
                                              std::int32_t appVersion) override;
    std::int32_t validateAppBundle(const std::filesystem::path& bundlePath,
                                   std::filesystem::path& executablePath) override;
    std::filesystem::path askAppPath() override;
    std::filesystem::path resourcesDir() override;
    void beforeWorkerStart() override;
    // A modal alert on the main thread, also when called from the worker.
    void showMessage(const std::string& text) override;
    // Also ends, through stopWaiting, by its "Stop waiting" button, Esc or Cmd-period.
    void runWaitWindow(const std::function<void()>& stopWaiting) override;
    void closeWaitWindow() override;

private:
    // Lives as long as the platform: the worker may still be handing over
    // when the Start call has returned.
    ModalWait wait_;
    // The wait window's run-loop source (a CFRunLoopSourceRef), which the
    // worker signals; set only while the window's loop runs.
    void* handOver_ = nullptr;
    // The app this Start started; 0 until the worker has started it.
    std::atomic<pid_t> startedApp_{0};
};

}  // namespace kovira
