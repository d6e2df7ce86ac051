// parseSegment over arbitrary segment bytes: it either refuses with
// std::invalid_argument or returns blocks that lie inside the segment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>

#include "app/common/segment_view.h"

namespace {

bool inside(std::span<const std::uint8_t> part, std::span<const std::uint8_t> whole) {
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

struct AlignedFree {
    void operator()(std::uint8_t* bytes) const { ::operator delete[](bytes, std::align_val_t{64}); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A real segment is a page-aligned mapping; give the parser the same alignment.
    const std::unique_ptr<std::uint8_t[], AlignedFree> copy(
        static_cast<std::uint8_t*>(::operator new[](size == 0 ? 1 : size, std::align_val_t{64})));
    if (size != 0) {
        std::memcpy(copy.get(), data, size);
    }
    const std::span<std::uint8_t> segment(copy.get(), size);
    try {
        const kovira::app::SegmentView view = kovira::app::parseSegment(segment);
        if (!inside(view.image, segment) || !inside(view.profile, segment) ||
            static_cast<std::uint64_t>(view.imageRowBytes) * view.header.height > view.image.size()) {
            std::abort();
        }
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
