// Included ahead of every source of host/, app/, tests/ and bench/ compiled
// against the Darwin sysroot: what compiles there and still goes wrong on a
// Mac. The SDK's headers reject what macOS lacks; these they accept.
#pragma once

#include <sys/resource.h>

// macOS defines RLIMIT_AS but enforces no limit by it: a test that narrows
// the address space to make an allocation fail would see it succeed.
#undef RLIMIT_AS
// Linux's madvise numbers, defined by hand where the SDK has none, would
// reach a different advice or EINVAL at run time.
#pragma GCC poison RLIMIT_AS MADV_POPULATE_WRITE MADV_POPULATE_READ
