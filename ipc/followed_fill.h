// A segment filled on a thread of its own while the calling thread works on
// the part already written.
#pragma once

#include <functional>

#include "ipc/fill_progress.h"
#include "ipc/shared_image_buffer.h"

namespace kovira {

// Fills `buffer` through `write` (see SharedImageBuffer::fill) on another
// thread while `follow` runs on this one, touching a byte only once its
// progress says it is written; both have ended when this returns. Where no
// thread can be had, the filling comes first. Throws what the filling threw
// (the follower has stopped short because of it), else what `follow` threw.
void fillFollowed(SharedImageBuffer& buffer, const SegmentWriter& write,
                  const std::function<void(FillProgress&)>& follow);

}  // namespace kovira
