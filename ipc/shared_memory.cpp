// The nameless POSIX shared-memory object behind the exchange segment.
#include "ipc/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <stdlib.h>
#elif defined(KOVIRA_HAVE_GETRANDOM)
#include <sys/random.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iostream>
#include <random>
#include <stdexcept>

#include "posix/eintr.h"
#include "posix/file_descriptor.h"
#include "parallel/parallel_for.h"

namespace kovira {

namespace {

// Our own random source: the host's random() state is the host's, and must
// come out of a Start as it went in.
std::uint64_t randomNameValue() {
    std::uint64_t value = 0;
#if defined(__APPLE__)
    arc4random_buf(&value, sizeof value);
#elif defined(KOVIRA_HAVE_GETRANDOM)
    // Eight bytes are never returned short; it needs no descriptor, so a full table does not stop it.
    if (retryOnEintr([&] { return getrandom(&value, sizeof value, 0); }) == static_cast<ssize_t>(sizeof value)) {
        return value;
    }
    value = (std::uint64_t{std::random_device{}()} << 32) | std::random_device{}();
#else
    std::random_device device;
    value = (std::uint64_t{device()} << 32) | device();
#endif
    return value;
}

}  // namespace

std::string toHex(std::uint64_t value, std::size_t digitCount) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(digitCount, '0');
    for (std::size_t i = 0; i < digitCount; ++i) {
        const std::size_t shift = 4 * (digitCount - 1 - i);
        text[i] = shift < 64 ? kDigits[(value >> shift) & 0xF] : '0';
    }
    return text;
}

int createSharedMemory(std::size_t size) {
    const std::string name = "/kovira-" + toHex(randomNameValue(), 16);

    FileDescriptor descriptor(shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
    if (!descriptor.isValid()) {
        throw std::runtime_error("shm_open() failed, errno = " + std::to_string(errno));
    }
    // Before anything else can fail: without a name the object lives exactly
    // as long as its descriptors and mappings.
    if (shm_unlink(name.c_str()) != 0) {
        std::cerr << "Warning: unlink failed" << std::endl;
    }
    if (!liftAboveStandardStreams(descriptor)) {
        throw std::runtime_error("shm_open() failed, errno = " + std::to_string(errno));
    }
    // A short object under a full-length mapping would fault on first touch.
    if (retryOnEintr([&] { return ftruncate(descriptor.get(), static_cast<off_t>(size)); }) != 0) {
        throw std::runtime_error("ftruncate() failed, errno = " + std::to_string(errno));
    }
    return descriptor.release();
}

#if defined(KOVIRA_HAVE_POSIX_FALLOCATE)
namespace {

constexpr std::size_t kPage = 4096;
// Fewer pages a thread than this are not worth a thread.
constexpr std::size_t kPagesPerThread = 256;
constexpr unsigned kMaxReservingThreads = 8;

// Every page of the mapping made present and writable, slices on several
// threads; the kernel reports a page it cannot have instead of raising SIGBUS.
// 0, or the errno of the first slice that failed.
int populate(void* mapping, std::size_t size) noexcept {
    auto* bytes = static_cast<std::uint8_t*>(mapping);
    std::atomic<int> failure = 0;
    parallelFor((size + kPage - 1) / kPage, kPagesPerThread, std::min(kMaxReservingThreads, availableCores()),
                [&](std::size_t begin, std::size_t end) {
                    const std::size_t first = begin * kPage;
                    const std::size_t last = std::min(size, end * kPage);
                    if (retryOnEintr([&] { return madvise(bytes + first, last - first, MADV_POPULATE_WRITE); }) != 0) {
                        int expected = 0;
                        failure.compare_exchange_strong(expected, errno);
                    }
                });
    return failure.load();
}

}  // namespace
#endif

// A shared-memory object is a sparse file where the system has a file system
// behind it (Linux's tmpfs): memory not reserved now would kill the process
// with SIGBUS at the first touch of a page that cannot be had.
void reserveSharedMemory(int descriptor, void* mapping, std::size_t size) {
#if defined(KOVIRA_HAVE_POSIX_FALLOCATE)
    if (size == 0) {
        return;
    }
    int error = EINVAL;
#if defined(MADV_POPULATE_WRITE)
    error = populate(mapping, size);
#endif
    // Kernels before 5.14 do not know the advice: the slower, single-threaded way.
    if (error == EINVAL) {
        do {
            error = posix_fallocate(descriptor, 0, static_cast<off_t>(size));
        } while (error == EINTR);
    }
    if (error != 0) {
        throw std::runtime_error("Not enough shared memory for the image");
    }
#else
    (void)descriptor;
    (void)mapping;
    (void)size;
#endif
}

}  // namespace kovira
