// The one platform object, made when the module loads and gone at exit.
// Compiled in each module (kovira_platform_instance), so that a test build of
// the Mac module can define KOVIRA_TERMINAL_DIALOGS: the Mac platform with the
// terminal's dialogs and wait window, which a test answers through a pseudo-terminal.
#include <memory>

#include "platform/platform.h"

#if defined(__APPLE__)
#include "platform/mac/mac_platform.h"
#if defined(KOVIRA_TERMINAL_DIALOGS)
#include "platform/posix/terminal_dialog_platform.h"
#endif
#elif defined(__linux__)
#include "platform/linux/linux_platform.h"
#else
#error "no platform for this operating system"
#endif

namespace kovira {

namespace {

std::unique_ptr<Platform> makePlatform() {
#if defined(__APPLE__) && defined(KOVIRA_TERMINAL_DIALOGS)
    return std::make_unique<TerminalDialogPlatform<MacPlatform>>();
#elif defined(__APPLE__)
    return std::make_unique<MacPlatform>();
#else
    return std::make_unique<LinuxPlatform>();
#endif
}

}  // namespace

std::unique_ptr<Platform> gPlatform = makePlatform();

}  // namespace kovira
