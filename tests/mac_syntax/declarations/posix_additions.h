// Apple's extensions to the POSIX calls the plug-in uses, absent from glibc's
// headers, declared from Apple's documentation (posix_spawn(2),
// posix_spawnattr_setflags(3), posix_spawn_file_actions_addinherit_np(3)).
// Included ahead of every C++ source the syntax check compiles.
#pragma once

#include <spawn.h>

#ifndef POSIX_SPAWN_CLOEXEC_DEFAULT
#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000
#endif
#ifndef POSIX_SPAWN_START_SUSPENDED
#define POSIX_SPAWN_START_SUSPENDED 0x0080
#endif

extern "C" int posix_spawn_file_actions_addinherit_np(posix_spawn_file_actions_t* actions, int descriptor);

// What glibc declares for the module and macOS lacks (the module's own
// calls: with the Darwin sysroot the SDK's headers decide instead).
#include <unistd.h>
#pragma GCC poison dup3
