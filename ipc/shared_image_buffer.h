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
// Reads `size` bytes of the segment, copies of them or the mapping itself,
// that begin `at` bytes into the range being read.
using SegmentReader = std::function<void(const std::uint8_t* bytes, std::uint64_t at, std::uint64_t size)>;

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
    // Hands `use` the bytes [offset, offset + size) in order, in pieces of
    // whole `unit`s (but a last short one), without any risk of a signal
    // whatever the app does to the object meanwhile: the mapping itself where
    // the object's size cannot change, else copies read from the descriptor
    // (a hole the app punched reads as zeros). Throws IpcException "Kovira app
    // damaged the shared memory" when the object no longer holds the range.
    virtual void read(std::uint64_t offset, std::uint64_t size, std::uint64_t unit, const SegmentReader& use) const = 0;
    virtual ~SharedImageBuffer() = default;

protected:
    explicit SharedImageBuffer(void* data) noexcept : data_(data) {}

private:
    void* data_;
};

}  // namespace kovira
