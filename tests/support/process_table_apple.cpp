#include <errno.h>
#include <fcntl.h>
#include <libproc.h>
#include <mach/mach.h>
#include <sys/param.h>
#include <sys/proc.h>  // SZOMB, SSTOP
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "tests/support/process_table.h"

namespace kovira::test {

namespace fs = std::filesystem;

std::size_t ownThreadCount() {
    thread_act_array_t threads = nullptr;
    mach_msg_type_number_t count = 0;
    const kern_return_t status = task_threads(mach_task_self(), &threads, &count);
    if (status != KERN_SUCCESS) {
        throw std::runtime_error("task_threads failed: " + std::to_string(status));
    }
    for (mach_msg_type_number_t i = 0; i < count; ++i) {
        mach_port_deallocate(mach_task_self(), threads[i]);
    }
    vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(threads), count * sizeof(*threads));
    return count;
}

std::vector<ProcessEntry> listProcesses() {
    // The list may grow between the two calls: room for some more.
    const int count = proc_listallpids(nullptr, 0);
    if (count <= 0) {
        throw std::runtime_error(std::string("proc_listallpids failed: ") + std::strerror(errno));
    }
    std::vector<pid_t> pids(static_cast<std::size_t>(count) + 64);
    const int listed = proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
    if (listed <= 0) {
        throw std::runtime_error(std::string("proc_listallpids failed: ") + std::strerror(errno));
    }
    pids.resize(static_cast<std::size_t>(listed));
    std::vector<ProcessEntry> result;
    for (pid_t pid : pids) {
        struct proc_bsdinfo info {};
        // Another user's process, or one that has just gone, gives no information.
        if (proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &info, static_cast<int>(sizeof info)) !=
            static_cast<int>(sizeof info)) {
            continue;
        }
        ProcessEntry process;
        process.pid = pid;
        process.parent = static_cast<pid_t>(info.pbi_ppid);
        process.state = info.pbi_status == SZOMB ? 'Z' : info.pbi_status == SSTOP ? 'T' : 'R';
        process.session = getsid(pid);
        result.push_back(process);
    }
    if (result.empty()) {
        throw std::runtime_error("libproc describes no process, not even this one");
    }
    return result;
}

std::string processCommand(pid_t pid) {
    char path[PROC_PIDPATHINFO_MAXSIZE] = {};
    return proc_pidpath(pid, path, sizeof path) > 0 ? std::string(path) : std::string();
}

}  // namespace kovira::test
