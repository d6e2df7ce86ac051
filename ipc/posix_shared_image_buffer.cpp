// The exchange segment as a mapped POSIX shared-memory object.
#include "ipc/posix_shared_image_buffer.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "posix/eintr.h"
#include "ipc/ipc_exception.h"

namespace kovira {

namespace {

// Reads through the descriptor go a megabyte at a time: few calls, a small copy.
constexpr std::uint64_t kReadPieceBytes = std::uint64_t{1} << 20;

void* mapShared(const FileDescriptor& descriptor, std::uint64_t size) {
    void* address = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED,
                         descriptor.get(), 0);
    if (address == MAP_FAILED) {
        // The segment is the image's only copy: no room for it is no memory for the image.
        if (errno == ENOMEM) {
            throw std::runtime_error("Not enough memory for the image: it needs " +
                                     std::to_string((size + (1 << 20) - 1) >> 20) + " MB");
        }
        throw std::runtime_error("The shared memory for the image could not be mapped: mmap() failed, errno = " +
                                 std::to_string(errno));
    }
    return address;
}

}  // namespace

// Only Linux's objects can shrink or lose pages under a mapping; an Apple
// object is sized once, and nothing can punch holes in it.
#if defined(__APPLE__)
constexpr bool kUnsealedCanBeResized = false;
#else
constexpr bool kUnsealedCanBeResized = true;
#endif

PosixSharedImageBuffer::Made PosixSharedImageBuffer::make(std::size_t size, SegmentKind kind) {
    if (kind == SegmentKind::Sealed) {
        bool sealed = false;
        FileDescriptor descriptor(createSealedSharedMemory(size, sealed));
        if (descriptor.isValid()) {
            return {std::move(descriptor), !sealed};
        }
    }
    return {FileDescriptor(createNamedSharedMemory(size)), kUnsealedCanBeResized};
}

PosixSharedImageBuffer::PosixSharedImageBuffer(std::size_t size, SegmentKind kind)
    : PosixSharedImageBuffer(make(size, kind), size) {}

// A failed mapping leaves through here; the argument then closes the object.
PosixSharedImageBuffer::PosixSharedImageBuffer(Made made, std::uint64_t size)
    : SharedImageBuffer(mapShared(made.descriptor, size)),
      descriptor_(std::move(made.descriptor)),
      size_(size),
      resizable_(made.resizable) {}

PosixSharedImageBuffer::~PosixSharedImageBuffer() {
    munmap(data(), static_cast<std::size_t>(size_));
}

void PosixSharedImageBuffer::fill(const SegmentWriter& write) {
    fillSharedMemory(descriptor_.get(), data(), static_cast<std::size_t>(size_), write);
}

SegmentHandle PosixSharedImageBuffer::handle() const noexcept {
    return {descriptor_.get(), size_};
}

bool PosixSharedImageBuffer::isWhole() const noexcept {
    struct stat status {};
    return fstat(descriptor_.get(), &status) == 0 && static_cast<std::uint64_t>(status.st_size) >= size_;
}

// Through the descriptor, a piece at a time, where the app could shrink the
// object (or punch holes in it where the memory is short) while the host
// copies: a read past the end ends short instead of raising SIGBUS, and a
// hole reads as zeros without taking memory.
void PosixSharedImageBuffer::read(std::uint64_t offset, std::uint64_t size, std::uint64_t unit,
                                  const SegmentReader& use) const {
    if (size == 0) {
        return;
    }
    if (offset > size_ || size > size_ - offset) {
        throw IpcException("Kovira app damaged the shared memory");
    }
    if (!resizable_) {
        use(static_cast<const std::uint8_t*>(data()) + offset, 0, size);
        return;
    }
    const std::uint64_t wholeUnit = std::max<std::uint64_t>(1, unit);
    const std::uint64_t piece = std::min(size, std::max<std::uint64_t>(1, kReadPieceBytes / wholeUnit) * wholeUnit);
    std::vector<std::uint8_t> copy;
    try {
        copy.resize(static_cast<std::size_t>(piece));
    } catch (const std::bad_alloc&) {
        throw std::runtime_error("Not enough memory to read the app's result");
    }
    for (std::uint64_t at = 0; at < size;) {
        const std::uint64_t length = std::min(piece, size - at);
        for (std::uint64_t done = 0; done < length;) {
            const ssize_t n = retryOnEintr([&] {
                return pread(descriptor_.get(), copy.data() + done, static_cast<std::size_t>(length - done),
                             static_cast<off_t>(offset + at + done));
            });
            if (n <= 0) {
                throw IpcException("Kovira app damaged the shared memory");
            }
            done += static_cast<std::uint64_t>(n);
        }
        use(copy.data(), at, length);
        at += length;
    }
}

}  // namespace kovira
