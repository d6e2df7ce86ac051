// The one call of <crt_externs.h> the plug-in uses, declared from Apple's
// documentation: a module cannot reach `environ` directly on macOS.
#pragma once

extern "C" char*** _NSGetEnviron(void);
