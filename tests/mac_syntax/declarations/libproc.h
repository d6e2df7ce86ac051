// The libproc calls the tests' process probes and the test app use, declared
// from Apple's libproc interface: the process list, a process's BSD
// information, its program path and a descriptor's shared-memory object
// (only the fields read are named here).
#pragma once

#include <stdint.h>
#include <sys/types.h>

#define PROC_PIDTBSDINFO 3
#define PROC_PIDPATHINFO_MAXSIZE 4096

struct proc_bsdinfo {
    uint32_t pbi_flags;
    uint32_t pbi_status;
    uint32_t pbi_xstatus;
    uint32_t pbi_pid;
    uint32_t pbi_ppid;
};

// A descriptor's shared-memory object; only the name is named here.
#define PROC_PIDFDPSHMINFO 5

struct pshm_info {
    char pshm_name[1024];
};

struct pshm_fdinfo {
    struct pshm_info pshminfo;
};

extern "C" {
int proc_listallpids(void* buffer, int buffersize);
int proc_pidinfo(int pid, int flavor, uint64_t arg, void* buffer, int buffersize);
int proc_pidpath(int pid, void* buffer, uint32_t buffersize);
int proc_pidfdinfo(int pid, int fd, int flavor, void* buffer, int buffersize);
}
