// One conversation with the app: the image laid into a shared segment, the
// app started on it, its status byte awaited and its result taken back.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "exchange/image_exchange.h"
#include "ipc/shared_image_buffer.h"
#include "platform/app_location.h"
#include "protocol/segment_layout.h"

namespace kovira {

// 0 when the app applied its result (now in exchange's buffer), -128 when it
// was closed without one, -1 for a status byte it should never send. Every
// other failure leaves as an exception carrying the text shown to the user.
std::int16_t runRetouchSession(ImageExchange& exchange, AppLocation& location);

ImageHeader makeImageHeader(const ImageExchange& exchange);

// Creates the segment through gPlatform, writes the directory and copies each
// block's content in; afterwards every block's location is its address in the
// mapping. Throws std::runtime_error "Image is too large" for a block that
// the layout's 32-bit sizes cannot describe.
std::unique_ptr<SharedImageBuffer> buildSharedBuffer(std::vector<SegmentBlock>& blocks);

}  // namespace kovira
