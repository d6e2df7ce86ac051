// The calls of <mach-o/dyld.h> the module and the stand-in programs use,
// declared from Apple's dyld(3) manual page: the running program's path into
// a buffer of *size bytes (-1 with the needed size in *size when it is too
// small), and the loaded images by index: count, header, path.
#pragma once

#include <stdint.h>

extern "C" int _NSGetExecutablePath(char* buf, uint32_t* bufsize);

struct mach_header;
extern "C" uint32_t _dyld_image_count(void);
extern "C" const struct mach_header* _dyld_get_image_header(uint32_t image_index);
extern "C" const char* _dyld_get_image_name(uint32_t image_index);
