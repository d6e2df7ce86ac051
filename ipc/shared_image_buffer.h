// The mapped exchange segment shared with the app, independent of how it is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kovira {

struct SegmentHandle {
    int descriptor;
    std::uint64_t size;
};

// Writes the bytes [begin, end) of the segment at data() + begin.
using SegmentWriter = std::function<void(std::size_t begin, std::size_t end)>;

class SharedImageBuffer {
public:
    SharedImageBuffer(const SharedImageBuffer&) = delete;
    SharedImageBuffer& operator=(const SharedImageBuffer&) = delete;

    void* data() const noexcept { return data_; }

    // Makes every page of the segment one that can be had and writes its
    // content, before the app is started: `write` is called for disjoint
    // pieces that together cover the segment, several at once, each on the
    // thread that has just reserved it (an empty writer writes nothing). Throws
    // std::runtime_error "Not enough shared memory for the image" when pages
    // cannot be had; touching the mapping before this may raise SIGBUS.
    virtual void fill(const SegmentWriter& write) = 0;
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
