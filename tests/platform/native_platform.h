// The system's own platform: Linux's, or macOS's.
#pragma once

#if defined(__APPLE__)
#include "platform/mac/mac_platform.h"
#else
#include "platform/linux/linux_platform.h"
#endif

namespace kovira::test {

#if defined(__APPLE__)
using NativePlatform = MacPlatform;
#else
using NativePlatform = LinuxPlatform;
#endif

}  // namespace kovira::test
