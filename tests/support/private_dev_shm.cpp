#include "tests/support/private_dev_shm.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace kovira::test {

std::string usePrivateDevShm(const char* size) {
    if (unshare(CLONE_NEWNS) != 0) {
        return std::string("skip: no mount namespace here (") + std::strerror(errno) + ")";
    }
    const std::string options = std::string("size=") + size;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        return std::string("skip: cannot mount a small /dev/shm (") + std::strerror(errno) + ")";
    }
    return "";
}

}  // namespace kovira::test
