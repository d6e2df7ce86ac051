// One conversation with the app for one Start.
#include "plugin/retouch_session.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "hostapi/four_char_code_text.h"
#include "ipc/background_release.h"
#include "ipc/child_process.h"
#include "ipc/followed_fill.h"
#include "ipc/ipc_exception.h"
#include "platform/platform.h"
#include "plugin/app_exit_wait.h"
#include "plugin/filter_parameters.h"
#include "plugin/handle_lock.h"
#include "plugin/retouch_style.h"
#include "protocol/command_line_words.h"
#include "protocol/status_bytes.h"

namespace kovira {

namespace {

constexpr std::uint32_t roundedSize(std::uint32_t size) {
    return (size + (kSegmentAlignment - 1)) & ~(kSegmentAlignment - 1);
}

std::uint64_t addressOf(const void* content) {
    return reinterpret_cast<std::uintptr_t>(content);
}

void* contentAt(std::uint64_t location) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(location));
}

[[noreturn]] void refuseTooLarge() {
    throw std::runtime_error("Image is too large");
}

SegmentBlock imageBlock(const ImageExchange& exchange) {
    const std::uint64_t size = exchange.byteCount();
    if (size > kLargestBlockSize) {
        refuseTooLarge();
    }
    return {static_cast<std::uint32_t>(BlockKind::Image), static_cast<std::uint32_t>(size), addressOf(exchange.data())};
}

// A negative size describes no bytes at all, so it is treated as no profile.
bool hasIccProfile(const FilterRecord& filterRecord) {
    return filterRecord.canUseICCProfiles != 0 && filterRecord.iCCprofileData != nullptr &&
           filterRecord.iCCprofileSize > 0;
}

void appendStyleArguments(std::vector<std::string>& arguments, RetouchStyle style) {
    if (const char* word = retouchStyleWord(style)) {
        arguments.emplace_back(kSilentOption);
        arguments.emplace_back(word);
    } else if (style != kRetouchStyleNone) {
        // A replayed step that silently does something else would go unnoticed.
        std::cerr << "Kovira plugin: the recorded retouch style " << fourCharCodeText(style)
                  << " is unknown; starting the app without a style, so that it asks for one" << std::endl;
    }
}

// The segment's address comes first on the command line; the launch names it
// by the number the app will find it at.
std::unique_ptr<ChildProcess> launchApp(const AppLocation& location, const SharedImageBuffer& buffer,
                                        const std::vector<std::string>& options) {
    return gPlatform->launchChild(location.appPath, buffer, options, location.appVersion);
}

// Whole rows at a time: where the app could still change the segment's size,
// the segment reads them through its descriptor a piece at a time.
void copyResultBack(ImageExchange& exchange, const SharedImageBuffer& buffer, const SegmentBlock& image) {
    const auto rowBytes = static_cast<std::uint64_t>(exchange.rowBytes());
    if (image.size == 0 || rowBytes == 0) {
        return;
    }
    const std::uint64_t offset = image.location - addressOf(buffer.data());
    buffer.read(offset, image.size, rowBytes, [&](const std::uint8_t* bytes, std::uint64_t at, std::uint64_t size) {
        exchange.copyResultRowsIn(bytes, static_cast<std::int32_t>(at / rowBytes),
                                  static_cast<std::int32_t>(size / rowBytes));
    });
}

// A converted image goes into the segment a slab of rows at a time, each as
// soon as its pages are reserved, so that the conversion on the host's thread
// runs while the other threads reserve the rest.
constexpr std::uint64_t kConvertedSlabBytes = std::uint64_t{4} << 20;

void convertFollowingFill(const ImageExchange& exchange, const SegmentBlock& image, std::uint64_t imageOffset,
                          FillProgress& progress) {
    const std::int32_t rowBytes = exchange.rowBytes();
    if (image.size == 0 || rowBytes <= 0) {
        return;
    }
    auto* block = static_cast<std::uint8_t*>(contentAt(image.location));
    const std::int32_t height = exchange.height();
    const auto slabRows =
        static_cast<std::int32_t>(std::max<std::uint64_t>(1, kConvertedSlabBytes / static_cast<std::uint64_t>(rowBytes)));
    for (std::int32_t first = 0; first < height;) {
        const std::int32_t count = std::min(slabRows, height - first);
        const std::uint64_t end = imageOffset + static_cast<std::uint64_t>(first + count) * static_cast<std::uint64_t>(rowBytes);
        if (!progress.waitUntilWritten(end)) {
            return;  // the filling failed and says why
        }
        exchange.convertRowsInto(block, first, count);
        first += count;
    }
}

}  // namespace

ImageHeader makeImageHeader(const ImageExchange& exchange) {
    const FilterRecord& filterRecord = *exchange.filterRecord();
    const std::int32_t depth = filterRecord.depth;
    ImageHeader header{};
    header.width = static_cast<std::uint32_t>(exchange.width());
    header.height = static_cast<std::uint32_t>(exchange.height());
    header.sourceRowBytes = static_cast<std::uint32_t>(filterRecord.inRowBytes);
    // The host's 16-bit range ends at 32768.
    header.maxSampleValue = depth == 8 ? 255u : depth == 16 ? 32768u : 1u;
    header.planes = static_cast<std::uint8_t>(filterRecord.planes);
    header.depth = static_cast<std::uint8_t>(depth);
    header.reserved = 1;
    header.flags = kImageHeaderFlagAlways | (depth == 32 ? kImageHeaderFlagFloat : 0);
    return header;
}

std::unique_ptr<SharedImageBuffer> buildSharedBuffer(std::vector<SegmentBlock>& blocks, const FillFollower& follow) {
    for (const SegmentBlock& block : blocks) {
        if (block.size > kLargestBlockSize) {
            refuseTooLarge();
        }
    }

    // The directory and every block that has a source, each where it goes in the segment.
    struct Content {
        std::uint64_t offset;
        const std::uint8_t* source;
        std::uint64_t size;
    };
    std::vector<SegmentBlock> directory(blocks.size() + 1, SegmentBlock{});
    std::vector<Content> contents;
    contents.reserve(blocks.size() + 1);
    contents.push_back({0, reinterpret_cast<const std::uint8_t*>(directory.data()),
                        sizeof(SegmentBlock) * directory.size()});
    std::uint64_t offset = roundedSize(static_cast<std::uint32_t>(sizeof(SegmentBlock) * (blocks.size() + 1)));
    for (std::size_t index = 0; index < blocks.size(); ++index) {
        SegmentBlock& block = blocks[index];
        if (block.location != 0 && block.size != 0) {
            contents.push_back({offset, static_cast<const std::uint8_t*>(contentAt(block.location)), block.size});
        }
        block.location = offset;
        directory[index] = block;
        offset += roundedSize(block.size);
    }

    std::unique_ptr<SharedImageBuffer> buffer = gPlatform->createSharedBuffer(offset);
    auto* base = static_cast<std::uint8_t*>(buffer->data());
    for (SegmentBlock& block : blocks) {
        block.location = addressOf(base + block.location);
    }
    // Each piece of the segment is written on the thread that has just reserved it.
    const SegmentWriter write = [&](std::size_t begin, std::size_t end) {
        for (const Content& content : contents) {
            const std::uint64_t first = std::max<std::uint64_t>(begin, content.offset);
            const std::uint64_t last = std::min<std::uint64_t>(end, content.offset + content.size);
            if (first < last) {
                std::memcpy(base + first, content.source + (first - content.offset), last - first);
            }
        }
    };
    if (!follow) {
        buffer->fill(write);
        return buffer;
    }
    fillFollowed(*buffer, write, [&](FillProgress& progress) { follow(progress, base); });
    return buffer;
}

RetouchSession::RetouchSession(ImageExchange& exchange) : exchange_(exchange), header_(makeImageHeader(exchange)) {
    FilterRecord* filterRecord = exchange.filterRecord();
    blocks_ = {
        {static_cast<std::uint32_t>(BlockKind::Header), sizeof header_, addressOf(&header_)},
        imageBlock(exchange),
    };
    HandleLock profileLock(filterRecord->handleProcs);
    if (hasIccProfile(*filterRecord)) {
        blocks_.push_back({static_cast<std::uint32_t>(BlockKind::IccProfile),
                           static_cast<std::uint32_t>(filterRecord->iCCprofileSize),
                           addressOf(profileLock.lock(filterRecord->iCCprofileData))});
    }
    replayedStyle_ = readParameters(filterRecord);
    appendStyleArguments(options_, replayedStyle_);

    // A converted image has no copy outside the segment: it is converted into
    // it, here on the host's thread, while other threads reserve the segment.
    FillFollower follow;
    if (exchange.converted()) {
        follow = [&](FillProgress& progress, const std::uint8_t* base) {
            const SegmentBlock& image = blocks_[1];
            convertFollowingFill(exchange, image, image.location - addressOf(base), progress);
        };
    }
    buffer_ = buildSharedBuffer(blocks_, follow);
    // The profile is in the segment now; the host gets its handle back before the app runs.
    profileLock.unlock();
}

std::int16_t RetouchSession::converse(const AppLocation& location, const WaitStop* stop) {
    const SegmentBlock& image = blocks_[1];
    // Released before the segment it works on, which the session keeps unless
    // the app's answer has made it useless: then it goes back in the background.
    const std::unique_ptr<ChildProcess> child = launchApp(location, *buffer_, options_);
    if (stop != nullptr) {
        child->stopWaitsWith(*stop);
    }

    char status = 0;
    try {
        child->read(&status, 1);
    } catch (const WaitStopped& stopped) {
        // As if the app had been closed without a result: it runs on, reaped later.
        std::cerr << stopped.what() << std::endl;
        child->detach();
        releaseInBackground(std::move(buffer_));
        return userCanceledErr;
    }
    switch (status) {
    case kStatusCancelled:
        child->detach();
        releaseInBackground(std::move(buffer_));
        return userCanceledErr;
    case kStatusApplied: {
        // A segment the app has shrunk already is refused at once; one that
        // shrinks during the copy ends the read the same way.
        if (!buffer_->isWhole()) {
            throw IpcException("Kovira app damaged the shared memory");
        }
        // A converted result is converted back by storeResult, on the host's
        // thread; until then the segment is its only copy.
        if (!exchange_.converted()) {
            copyResultBack(exchange_, *buffer_, image);
            // Its pages are given back while the app quits and the host goes on;
            // the app holds a mapping of its own.
            releaseInBackground(std::move(buffer_));
        }
        // The style byte comes while the app quits; one that does not quit is
        // left running (it may be saving the user's work) and reaped later.
        // The result is in by now, so a stop keeps it.
        const ChildProcess::Ending ending = child->waitForExit(kAppExitWait);
        if (!ending.exited) {
            child->detach();
        }
        styleByte_ = ending.firstByte;
        return noErr;
    }
    default:
        gPlatform->showMessage("Unknown status code from child: " + std::string(1, status));
        return -1;
    }
}

void RetouchSession::storeResult() {
    if (!buffer_ || !exchange_.converted()) {
        return;
    }
    copyResultBack(exchange_, *buffer_, blocks_[1]);
    releaseInBackground(std::move(buffer_));
}

void RetouchSession::recordStyle() {
    FilterRecord* filterRecord = exchange_.filterRecord();
    try {
        if (!styleByte_) {
            std::cerr << "Kovira haven't sent retouch style" << std::endl;
            // A replayed step keeps its style, so that re-recording it loses nothing.
            if (retouchStyleWord(replayedStyle_) != nullptr) {
                writeParameters(filterRecord, replayedStyle_);
            }
            return;
        }
        if (const RetouchStyle style = retouchStyleFromByte(*styleByte_); style != kRetouchStyleNone) {
            writeParameters(filterRecord, style);
        }
    } catch (...) {
        std::cerr << "Kovira haven't sent retouch style" << std::endl;
    }
}

std::int16_t runRetouchSession(ImageExchange& exchange, AppLocation& location) {
    RetouchSession session(exchange);
    const std::int16_t code = session.converse(location);
    if (code == noErr) {
        session.recordStyle();
        session.storeResult();
    }
    return code;
}

}  // namespace kovira
