// The macOS platform: bundles through CoreFoundation, dialogs and the wait
// window through AppKit. Every decision lives in the portable code; this only translates.
#pragma once

#if !defined(__APPLE__)
#error "mac_platform.h is for macOS builds"
#endif

#include "platform/modal_wait.h"
#include "platform/posix/posix_platform.h"

namespace kovira {

class MacPlatform : public PosixPlatform {
public:
    MacPlatform();
    std::int32_t validateAppBundle(const std::filesystem::path& bundlePath,
                                   std::filesystem::path& executablePath) override;
    std::filesystem::path askAppPath() override;
    std::filesystem::path resourcesDir() override;
    // A modal alert on the main thread, also when called from the worker.
    void showMessage(const std::string& text) override;
    // Also ends, through stopWaiting, by its "Stop waiting" button, Esc or Cmd-period.
    void runWaitWindow(const std::function<void()>& stopWaiting) override;
    void closeWaitWindow() override;

private:
    // Lives as long as the platform: the worker may still be handing over
    // when the Start call has returned.
    ModalWait wait_;
};

}  // namespace kovira
