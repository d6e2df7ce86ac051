#include "tests/support/private_dev_shm.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace kovira::test {

std::string usePrivateTmpfs(const char* folder, const char* size, unsigned long flags) {
    if (unshare(CLONE_NEWNS) != 0) {
        return std::string("skip: no mount namespace here (") + std::strerror(errno) + ")";
    }
    const std::string options = std::string("size=") + size;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV | flags, options.c_str()) != 0) {
        return std::string("skip: cannot mount a small ") + folder + " (" + std::strerror(errno) + ")";
    }
    return "";
}

std::string usePrivateDevShm(const char* size) { return usePrivateTmpfs("/dev/shm", size, 0); }

}  // namespace kovira::test
