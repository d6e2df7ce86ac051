// One conversation with the app for one Start.
#include "plugin/retouch_session.h"

#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "parallel/parallel_copy.h"
#include "ipc/child_process.h"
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
    }
}

// The segment's address comes first on the command line; the launch names it
// by the number the app will find it at.
std::unique_ptr<ChildProcess> launchApp(const AppLocation& location, const SharedImageBuffer& buffer,
                                        const std::vector<std::string>& options) {
    return gPlatform->launchChild(location.appPath, buffer, options, location.appVersion);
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

std::unique_ptr<SharedImageBuffer> buildSharedBuffer(std::vector<SegmentBlock>& blocks) {
    for (const SegmentBlock& block : blocks) {
        if (block.size > kLargestBlockSize) {
            refuseTooLarge();
        }
    }

    std::vector<std::uint64_t> sources;
    sources.reserve(blocks.size());
    std::uint64_t offset = roundedSize(static_cast<std::uint32_t>(sizeof(SegmentBlock) * (blocks.size() + 1)));
    for (SegmentBlock& block : blocks) {
        sources.push_back(block.location);
        block.location = offset;
        offset += roundedSize(block.size);
    }

    std::unique_ptr<SharedImageBuffer> buffer = gPlatform->createSharedBuffer(offset);
    auto* base = static_cast<std::uint8_t*>(buffer->data());
    std::uint8_t* entry = base;
    for (std::size_t index = 0; index < blocks.size(); ++index) {
        SegmentBlock& block = blocks[index];
        std::memcpy(entry, &block, sizeof block);
        entry += sizeof block;
        block.location = addressOf(base + block.location);
        if (sources[index] != 0 && block.size != 0) {
            copyInParallel(contentAt(block.location), contentAt(sources[index]), block.size);
        }
    }
    std::memset(entry, 0, sizeof(SegmentBlock));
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

    buffer_ = buildSharedBuffer(blocks_);
    // The profile is in the segment now; the host gets its handle back before the app runs.
    profileLock.unlock();
}

std::int16_t RetouchSession::converse(const AppLocation& location, const WaitStop* stop) {
    const SegmentBlock& image = blocks_[1];
    // Released before the segment it works on, which the session keeps.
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
        return userCanceledErr;
    }
    switch (status) {
    case kStatusCancelled:
        child->detach();
        return userCanceledErr;
    case kStatusApplied: {
        // A segment the app has shrunk would kill the host during the copy.
        if (!buffer_->isWhole()) {
            throw IpcException("Kovira app damaged the shared memory");
        }
        exchange_.copyResultIn(static_cast<const std::uint8_t*>(contentAt(image.location)));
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
    }
    return code;
}

}  // namespace kovira
