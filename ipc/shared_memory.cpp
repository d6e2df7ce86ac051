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

namespace {

[[noreturn]] void refuseSegment(const char* call, int error) {
    throw std::runtime_error(std::string("The shared memory for the image could not be made: ") + call +
                             "() failed, errno = " + std::to_string(error));
}

// A short object under a full-length mapping would fault on first touch.
void setLength(const FileDescriptor& descriptor, std::size_t size) {
    if (retryOnEintr([&] { return ftruncate(descriptor.get(), static_cast<off_t>(size)); }) != 0) {
        refuseSegment("ftruncate", errno);
    }
}

}  // namespace

SegmentKind preferredSegmentKind() noexcept {
#if defined(KOVIRA_HAVE_MEMFD)
    return SegmentKind::Sealed;
#else
    return SegmentKind::Named;
#endif
}

int createNamedSharedMemory(std::size_t size) {
    const std::string name = "/kovira-" + toHex(randomNameValue(), 16);

    FileDescriptor descriptor(shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
    if (!descriptor.isValid()) {
        refuseSegment("shm_open", errno);
    }
    // Before anything else can fail: without a name the object lives exactly
    // as long as its descriptors and mappings.
    if (shm_unlink(name.c_str()) != 0) {
        std::cerr << "Warning: unlink failed" << std::endl;
    }
    if (!liftAboveStandardStreams(descriptor)) {
        refuseSegment("shm_open", errno);
    }
    setLength(descriptor, size);
    return descriptor.release();
}

int createSealedSharedMemory([[maybe_unused]] std::size_t size, bool& sealed) {
    sealed = false;
#if defined(KOVIRA_HAVE_MEMFD)
    unsigned flags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
#if defined(MFD_NOEXEC_SEAL)
    // Where the system insists on memfds that can never be executed; older kernels refuse the flag.
    FileDescriptor descriptor(memfd_create("kovira-segment", flags | MFD_NOEXEC_SEAL));
    if (!descriptor.isValid() && errno == EINVAL) {
        descriptor = FileDescriptor(memfd_create("kovira-segment", flags));
    }
#else
    FileDescriptor descriptor(memfd_create("kovira-segment", flags));
#endif
    if (!descriptor.isValid()) {
        // No memfds here (an old kernel, a sandbox that filters the call): the named kind.
        if (errno == ENOSYS || errno == EINVAL || errno == EPERM) {
            return -1;
        }
        refuseSegment("memfd_create", errno);
    }
    if (!liftAboveStandardStreams(descriptor)) {
        refuseSegment("memfd_create", errno);
    }
    setLength(descriptor, size);
    // Nothing the app or a process it starts does can change the size now, so
    // the host's reads of the mapping can never run past the object's end.
    sealed = fcntl(descriptor.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0;
    return descriptor.release();
#else
    return -1;
#endif
}

namespace {

// Fewer pages a thread than this are not worth a thread.
constexpr std::size_t kPagesPerThread = 256;
// Past about eight threads the page faults contend in the kernel and get no faster.
constexpr unsigned kMaxFillingThreads = 8;

std::size_t pageSize() noexcept {
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

// Calls piece(first, last) for page-aligned pieces of [0, size) on several
// threads; a piece never shares a page with another, so no two threads fault the same one.
template <typename Piece>
void eachPiece(std::size_t size, const Piece& piece) noexcept {
    const std::size_t page = pageSize();
    parallelFor((size + page - 1) / page, kPagesPerThread, std::min(kMaxFillingThreads, availableCores()),
                [&](std::size_t begin, std::size_t end) { piece(begin * page, std::min(size, end * page)); });
}

void writeInPieces(std::size_t size, const SegmentWriter& write) noexcept {
    eachPiece(size, [&](std::size_t first, std::size_t last) { write(first, last); });
}

#if defined(KOVIRA_HAVE_POSIX_FALLOCATE)
[[noreturn]] void refuseShortage() {
    throw std::runtime_error("Not enough shared memory for the image");
}
#endif

#if defined(KOVIRA_HAVE_POSIX_FALLOCATE) && defined(MADV_POPULATE_WRITE)
// Each piece made present and writable, then written while its pages are
// fresh on that thread; the kernel reports a page it cannot have instead of
// raising SIGBUS, and such a piece is not written. 0, or the errno of the
// first piece that failed.
int populateAndWrite(void* mapping, std::size_t size, const SegmentWriter& write) noexcept {
    auto* bytes = static_cast<std::uint8_t*>(mapping);
    std::atomic<int> failure = 0;
    eachPiece(size, [&](std::size_t first, std::size_t last) {
        if (retryOnEintr([&] { return madvise(bytes + first, last - first, MADV_POPULATE_WRITE); }) != 0) {
            int expected = 0;
            failure.compare_exchange_strong(expected, errno);
        } else if (write) {
            write(first, last);
        }
    });
    return failure.load();
}
#endif

}  // namespace

// A shared-memory object is a sparse file where the system has a file system
// behind it (Linux's tmpfs): memory not reserved now would kill the process
// with SIGBUS at the first touch of a page that cannot be had.
void fillSharedMemory([[maybe_unused]] int descriptor, [[maybe_unused]] void* mapping, std::size_t size,
                      const SegmentWriter& write) {
    if (size == 0) {
        return;
    }
#if defined(KOVIRA_HAVE_POSIX_FALLOCATE)
    int error = EINVAL;
#if defined(MADV_POPULATE_WRITE)
    error = populateAndWrite(mapping, size, write);
#endif
    if (error == 0) {
        return;
    }
    // Kernels before 5.14 do not know the advice: the slower, single-threaded
    // reservation, then every piece written again.
    if (error != EINVAL) {
        refuseShortage();
    }
    do {
        error = posix_fallocate(descriptor, 0, static_cast<off_t>(size));
    } while (error == EINTR);
    if (error != 0) {
        refuseShortage();
    }
#endif
    if (write) {
        writeInPieces(size, write);
    }
}

}  // namespace kovira
