// The one platform object, made when the module loads and gone at exit.
#include <memory>

#include "platform/platform.h"

#if defined(__APPLE__)
#include "platform/mac/mac_platform.h"
#elif defined(__linux__)
#include "platform/linux/linux_platform.h"
#else
#error "no platform for this operating system"
#endif

namespace kovira {

namespace {

std::unique_ptr<Platform> makePlatform() {
#if defined(__APPLE__)
    return std::make_unique<MacPlatform>();
#else
    return std::make_unique<LinuxPlatform>();
#endif
}

}  // namespace

std::unique_ptr<Platform> gPlatform = makePlatform();

}  // namespace kovira
