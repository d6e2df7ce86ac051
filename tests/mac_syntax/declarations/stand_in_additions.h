// Included ahead of every source of host/, app/, tests/ and bench/ that the
// syntax check compiles. glibc's headers stand in for Apple's here, so what
// glibc declares and macOS lacks is declared first and then poisoned: a use
// outside code for Linux alone fails the check as it would fail on a Mac.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

// Linux's own calls and flags: macOS has no memfd, namespaces, setresuid,
// pipe2, MAP_POPULATE or these madvise advices, and its syscall() is deprecated.
#pragma GCC poison memfd_create unshare setresuid setresgid pipe2 posix_fallocate prctl
#pragma GCC poison dup3 accept4 close_range closefrom getrandom sched_getaffinity renameat2 mremap
#pragma GCC poison ppoll fallocate
#undef O_PATH
#undef O_TMPFILE
#pragma GCC poison O_PATH O_TMPFILE
#undef MAP_POPULATE
#undef MADV_NOHUGEPAGE
#undef MADV_HUGEPAGE
#undef MADV_POPULATE_WRITE
#undef MFD_CLOEXEC
#undef CLONE_NEWNS
#undef SYS_gettid
#undef SYS_tgkill
#undef SYS_pidfd_open
#undef RLIMIT_AS
#pragma GCC poison MAP_POPULATE MADV_NOHUGEPAGE MADV_HUGEPAGE MADV_POPULATE_WRITE MFD_CLOEXEC CLONE_NEWNS
#pragma GCC poison SYS_gettid SYS_tgkill SYS_pidfd_open RLIMIT_AS
extern "C" long syscall(long, ...) noexcept __attribute__((deprecated("deprecated on macOS")));

// Apple's additions the stand-ins use, declared from Apple's manual pages.
#ifndef F_GETPATH
#define F_GETPATH 50  // fcntl(2): the path a descriptor refers to, into a MAXPATHLEN buffer
#endif
#ifndef _CS_DARWIN_USER_TEMP_DIR
#define _CS_DARWIN_USER_TEMP_DIR 65537  // confstr(3): the user's own temporary folder, ending in '/'
#endif
