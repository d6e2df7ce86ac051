// Edge-preserving smoothing of the segment's image in place: a self-guided
// filter per colour channel. Flat areas are averaged, areas whose local
// variance is well above `epsilon` (edges, eyes, hair) are kept.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/common/app_arguments.h"
#include "app/common/segment_view.h"
#include "app/reference_app/skin_mask.h"

namespace kovira::app {

struct SmoothingStrength {
    std::size_t radius;  // window half-size in pixels
    float epsilon;       // variance (in 0..1 units) below which detail is smoothed away
};

// Natural is light, fashion stronger; the radius follows the image's size.
SmoothingStrength strengthFor(Style style, std::uint32_t width, std::uint32_t height);

// Writes only the pixel samples of each row; row padding keeps its bytes.
// Uses up to `threadCount` threads over bands of rows.
void smoothImage(const SegmentView& view, SmoothingStrength strength, unsigned threadCount);

// The same filter blended by the skin mask: where the mask is 0 a sample keeps its bytes.
// False when the mask is 0 everywhere: no skin, and the image kept all of its bytes.
bool smoothSkin(const SegmentView& view, SmoothingStrength strength, SkinMaskShape mask, unsigned threadCount);

}  // namespace kovira::app
