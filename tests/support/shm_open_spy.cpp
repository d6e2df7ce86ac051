// Interposes shm_open for the test binary that links it (and, when the binary
// exports its symbols, for the plug-in module it loads); every call still
// reaches the real one.
#include "tests/support/shm_open_spy.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

namespace kovira::test {
namespace {

std::mutex gSpyMutex;
std::vector<std::string> gNames;
bool gCollideNext = false;

using ShmOpen = int (*)(const char*, int, mode_t);

ShmOpen realShmOpen() {
    static const auto real = reinterpret_cast<ShmOpen>(dlsym(RTLD_NEXT, "shm_open"));
    return real;
}

}  // namespace

std::vector<std::string> takeShmOpenNames() {
    std::lock_guard lock(gSpyMutex);
    return std::exchange(gNames, {});
}

void collideOnNextShmOpen() {
    std::lock_guard lock(gSpyMutex);
    gCollideNext = true;
}

}  // namespace kovira::test

extern "C" __attribute__((visibility("default"))) int shm_open(const char* name, int flags, mode_t mode) {
    using namespace kovira::test;
    bool collide = false;
    {
        std::lock_guard lock(gSpyMutex);
        gNames.emplace_back(name);
        collide = std::exchange(gCollideNext, false);
    }
    if (!collide) {
        return realShmOpen()(name, flags, mode);
    }
    const int squatter = realShmOpen()(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    const int result = realShmOpen()(name, flags, mode);
    const int savedErrno = errno;
    if (squatter >= 0) {
        close(squatter);
        shm_unlink(name);
    }
    errno = savedErrno;
    return result;
}
