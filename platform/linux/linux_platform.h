// The platform where CoreFoundation and AppKit are absent: bundles read from
// their macOS layout, dialogs on the terminal, the wait window as a blocking hand-over.
#pragma once

#if !defined(__linux__)
#error "linux_platform.h is for Linux builds"
#endif

#include "platform/posix/posix_platform.h"
#include "platform/posix/terminal_dialog_platform.h"

namespace kovira {

class LinuxPlatform : public TerminalDialogPlatform<PosixPlatform> {
public:
    std::int32_t validateAppBundle(const std::filesystem::path& bundlePath,
                                   std::filesystem::path& executablePath) override;
    std::filesystem::path resourcesDir() override;
};

}  // namespace kovira
