// One conversation with the app: the image laid into a shared segment, the
// app started on it, its status byte awaited and its result taken back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exchange/image_exchange.h"
#include "ipc/fill_progress.h"
#include "ipc/shared_image_buffer.h"
#include "ipc/wait_stop.h"
#include "platform/app_location.h"
#include "plugin/retouch_style.h"
#include "protocol/segment_layout.h"

namespace kovira {

// One conversation with the app, split by thread: every host procedure is
// called on the host's thread, before and after the worker's part.
class RetouchSession {
public:
    // Host's thread: reads the recorded style and lays the image (and the
    // profile, locked only meanwhile) into a new segment.
    explicit RetouchSession(ImageExchange& exchange);
    RetouchSession(const RetouchSession&) = delete;
    RetouchSession& operator=(const RetouchSession&) = delete;

    // Worker: starts the app and talks to it; calls no host procedure. 0 when
    // the app applied its result (an RGB one now in the host's outData, a converted one
    // still in the segment for storeResult), -128 when it was
    // closed without one or the user stopped waiting first, -1 for a status
    // byte it should never send. Every other failure leaves as an exception
    // carrying the text shown to the user.
    std::int16_t converse(const AppLocation& location, const WaitStop* stop = nullptr);

    // Host's thread, after a converse that gave 0: a converted document's
    // result, converted from the segment into the host's outData (an RGB
    // document's is there already). Throws as copyResultIn does, or
    // IpcException when the app has damaged the segment since.
    void storeResult();

    // Host's thread, after a converse that gave 0: records the style the app
    // reported; when it sent none, the style the host handed over, if any.
    void recordStyle();

private:
    ImageExchange& exchange_;
    ImageHeader header_;
    std::vector<SegmentBlock> blocks_;
    RetouchStyle replayedStyle_ = kRetouchStyleNone;
    std::vector<std::string> options_;
    std::unique_ptr<SharedImageBuffer> buffer_;
    std::optional<char> styleByte_;
};

// The whole session on the calling thread, which must be the host's.
std::int16_t runRetouchSession(ImageExchange& exchange, AppLocation& location);

ImageHeader makeImageHeader(const ImageExchange& exchange);

// Works on the segment on the calling thread while other threads fill it,
// touching a byte only once `progress` says it is written; `base` is the
// start of the mapping.
using FillFollower = std::function<void(FillProgress& progress, const std::uint8_t* base)>;

// Creates the segment through gPlatform, writes the directory and copies each
// block's content in; every block's location is its address in the mapping
// from before `follow` (if any) runs until after this returns. Throws
// std::runtime_error "Image is too large" for a block that the layout's
// 32-bit sizes cannot describe, and what the filling or `follow` throws.
std::unique_ptr<SharedImageBuffer> buildSharedBuffer(std::vector<SegmentBlock>& blocks,
                                                     const FillFollower& follow = {});

}  // namespace kovira
