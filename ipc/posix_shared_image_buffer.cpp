// The exchange segment as a mapped POSIX shared-memory object.
#include "ipc/posix_shared_image_buffer.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "ipc/shared_memory.h"

namespace kovira {

namespace {

void* mapShared(const FileDescriptor& descriptor, std::uint64_t size) {
    void* address = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED,
                         descriptor.get(), 0);
    if (address == MAP_FAILED) {
        throw std::runtime_error("mmap() failed, errno = " + std::to_string(errno));
    }
    return address;
}

}  // namespace

PosixSharedImageBuffer::PosixSharedImageBuffer(std::size_t size)
    : PosixSharedImageBuffer(FileDescriptor(createSharedMemory(size)), size) {}

// A failed mapping leaves through here; the descriptor argument then closes the object.
PosixSharedImageBuffer::PosixSharedImageBuffer(FileDescriptor descriptor, std::uint64_t size)
    : SharedImageBuffer(mapShared(descriptor, size)), descriptor_(std::move(descriptor)), size_(size) {}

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

}  // namespace kovira
