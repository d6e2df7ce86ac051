// The process states of <sys/proc.h> the tests' process table reads, declared
// from Apple's headers (libproc reports them, but <libproc.h> does not define them).
#pragma once

#define SSTOP 4
#define SZOMB 5
