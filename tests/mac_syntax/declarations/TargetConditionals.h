// The platform macros Apple's compiler environment gives a macOS build, as
// GoogleTest's headers test them: a Mac, not a phone, simulator or watch.
#pragma once

#define TARGET_OS_MAC 1
#define TARGET_OS_OSX 1
#define TARGET_OS_IPHONE 0
#define TARGET_OS_IOS 0
#define TARGET_OS_TV 0
#define TARGET_OS_WATCH 0
#define TARGET_OS_SIMULATOR 0
