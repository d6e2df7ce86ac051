// The platform where CoreFoundation and AppKit are absent: bundles read from
// their macOS layout, dialogs on the terminal, the wait window as a blocking hand-over.
#pragma once

#if !defined(__linux__)
#error "linux_platform.h is for Linux builds"
#endif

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
    void runWaitWindow() override;
    void closeWaitWindow() override;

private:
    // The wait outlives the Start call's frame: the worker may still be
    // signalling when the main thread has already returned.
    ModalWait wait_;
};

}  // namespace kovira
