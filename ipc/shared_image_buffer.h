// The mapped exchange segment shared with the app, independent of how it is made.
#pragma once

#include <cstdint>

namespace kovira {

struct SegmentHandle {
    int descriptor;
    std::uint64_t size;
};

class SharedImageBuffer {
public:
    SharedImageBuffer(const SharedImageBuffer&) = delete;
    SharedImageBuffer& operator=(const SharedImageBuffer&) = delete;

    void* data() const noexcept { return data_; }

    // What a child needs to map the segment. The descriptor stays close-on-exec
    // here; the launch hands the child a copy of its own.
    virtual SegmentHandle handle() const noexcept = 0;
    // False once the object is shorter than it was made (the other side may
    // resize it): reading the mapping past its end would kill the process.
    virtual bool isWhole() const noexcept = 0;
    virtual ~SharedImageBuffer() = default;

protected:
    explicit SharedImageBuffer(void* data) noexcept : data_(data) {}

private:
    void* data_;
};

}  // namespace kovira
