// The host's rectangles in the simulator: every request held as a VRect, the
// 16-bit ones widened, with the geometry the checks need.
#pragma once

#include <algorithm>
#include <cstdint>

#include "hostapi/host_interface.h"

namespace kovira::host {

inline VRect wideRect(const Rect& rect) { return VRect{rect.top, rect.left, rect.bottom, rect.right}; }

inline bool isAllZero(const VRect& rect) {
    return rect.top == 0 && rect.left == 0 && rect.bottom == 0 && rect.right == 0;
}

inline bool contains(const VRect& outer, const VRect& inner) {
    return inner.top >= outer.top && inner.left >= outer.left && inner.bottom <= outer.bottom &&
           inner.right <= outer.right;
}

inline std::int64_t rectWidth(const VRect& rect) {
    return std::max<std::int64_t>(0, std::int64_t{rect.right} - rect.left);
}
inline std::int64_t rectHeight(const VRect& rect) {
    return std::max<std::int64_t>(0, std::int64_t{rect.bottom} - rect.top);
}

}  // namespace kovira::host
