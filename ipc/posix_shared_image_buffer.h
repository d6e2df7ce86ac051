// The exchange segment as a mapped POSIX shared-memory object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "posix/file_descriptor.h"
#include "ipc/shared_image_buffer.h"

namespace kovira {

class PosixSharedImageBuffer : public SharedImageBuffer {
public:
    // Throws std::runtime_error ("shm_open() failed, errno = N", "mmap() failed, errno = N").
    explicit PosixSharedImageBuffer(std::size_t size);
    ~PosixSharedImageBuffer() override;

    void fill(const SegmentWriter& write) override;
    SegmentHandle handle() const noexcept override;
    bool isWhole() const noexcept override;

private:
    PosixSharedImageBuffer(FileDescriptor descriptor, std::uint64_t size);

    FileDescriptor descriptor_;
    std::uint64_t size_;
};

}  // namespace kovira
