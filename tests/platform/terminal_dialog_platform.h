// The platform as a module whose dialogs are the terminal's has it: Linux's
// own; on a Mac the Mac platform with the terminal's dialogs and wait window,
// as the tests' build of the Mac module (KoviraPluginTerminalDialogs) makes it.
#pragma once

#include "tests/platform/native_platform.h"
#if defined(__APPLE__)
#include "platform/posix/terminal_dialog_platform.h"
#endif

namespace kovira::test {

#if defined(__APPLE__)
using TerminalDialogsPlatform = TerminalDialogPlatform<NativePlatform>;
#else
using TerminalDialogsPlatform = NativePlatform;
#endif

}  // namespace kovira::test
