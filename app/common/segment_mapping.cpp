// Maps the segment the plug-in shared through an inherited descriptor.
#include "app/common/segment_view.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <stdexcept>
#include <string>

namespace kovira::app {

SegmentMapping::SegmentMapping(int descriptor, std::uint64_t size) : address_(nullptr), size_(0) {
    if (size == 0 || size > std::numeric_limits<std::size_t>::max()) {
        throw std::runtime_error("Invalid segment size: " + std::to_string(size));
    }
    // A mapping longer than the object maps, but touching its tail raises SIGBUS.
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        throw std::runtime_error("Segment descriptor " + std::to_string(descriptor) +
                                 " is not open, errno = " + std::to_string(errno));
    }
    if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) < size) {
        throw std::runtime_error("Segment is " + std::to_string(status.st_size) + " bytes, not " +
                                 std::to_string(size));
    }
    void* address = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED,
                           descriptor, 0);
    if (address == MAP_FAILED) {
        throw std::runtime_error("mmap() failed, errno = " + std::to_string(errno));
    }
    address_ = address;
    size_ = static_cast<std::size_t>(size);
}

SegmentMapping::~SegmentMapping() {
    ::munmap(address_, size_);
}

}  // namespace kovira::app
