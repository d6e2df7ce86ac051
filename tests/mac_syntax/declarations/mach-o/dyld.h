// The one call of <mach-o/dyld.h> the stand-in programs use, declared from
// Apple's dyld(3) manual page: the running program's path into a buffer of
// *size bytes; -1 with the needed size in *size when it is too small.
#pragma once

#include <stdint.h>

extern "C" int _NSGetExecutablePath(char* buf, uint32_t* bufsize);
