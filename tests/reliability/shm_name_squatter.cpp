/*
 * Puts its own shm_open in front of the system's, which RTLD_NEXT finds. Once armed, one call
 * creates an object under the requested name, makes the caller's call, then removes the object.
 */
#include "tests/reliability/shm_name_squatter.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace kovira::test {
namespace {

std::atomic<bool> gSquatNext = false;

using ShmOpen = int (*)(const char*, int, mode_t);

ShmOpen realShmOpen() {
    static const auto real = reinterpret_cast<ShmOpen>(dlsym(RTLD_NEXT, "shm_open"));
    return real;
}

}  // namespace

void squatNextSharedMemoryName() {
    gSquatNext = true;
}

}  // namespace kovira::test

extern "C" __attribute__((visibility("default"))) int shm_open(const char* name, int flags, mode_t mode) {
    if (!kovira::test::gSquatNext.exchange(false)) {
        return kovira::test::realShmOpen()(name, flags, mode);
    }
    // Another program that happened to draw the same name.
    const int squatter = kovira::test::realShmOpen()(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    const int result = kovira::test::realShmOpen()(name, flags, mode);
    const int savedErrno = errno;
    // Only a name created here is removed; if O_EXCL failed, it belongs to someone else.
    if (squatter >= 0) {
        close(squatter);
        shm_unlink(name);
    }
    // The cleanup may overwrite the errno the caller needs.
    errno = savedErrno;
    return result;
}
