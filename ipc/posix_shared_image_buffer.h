// The exchange segment as a mapped POSIX shared-memory object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "posix/file_descriptor.h"
#include "ipc/shared_image_buffer.h"
#include "ipc/shared_memory.h"

namespace kovira {

class PosixSharedImageBuffer : public SharedImageBuffer {
public:
    // Of the kind the system does best; a Sealed one it cannot make is made
    // Named. Throws std::runtime_error ("The shared memory for the image could
    // not be made: <call>() failed, errno = <n>").
    explicit PosixSharedImageBuffer(std::size_t size, SegmentKind kind = preferredSegmentKind());
    ~PosixSharedImageBuffer() override;

    void fill(const SegmentWriter& write) override;
    SegmentHandle handle() const noexcept override;
    bool isWhole() const noexcept override;
    void read(std::uint64_t offset, std::uint64_t size, std::uint64_t unit, const SegmentReader& use) const override;

    // Whether another process can change the object's size (and so whether reads go through the descriptor).
    bool canBeResized() const noexcept { return resizable_; }

private:
    struct Made {
        FileDescriptor descriptor;
        bool resizable;
    };
    static Made make(std::size_t size, SegmentKind kind);
    PosixSharedImageBuffer(Made made, std::uint64_t size);

    FileDescriptor descriptor_;
    std::uint64_t size_;
    bool resizable_;
};

}  // namespace kovira
