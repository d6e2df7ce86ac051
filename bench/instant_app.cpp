// An app that does the least an app can: it maps the segment it is given,
// reads and rewrites every byte of the image once (the same work as the file
// bridge's app), answers '1' and says which style it used, then unmaps and
// exits. Plain C calls only, so that its own start-up costs as little as an
// executable can. The limit starts it too, on a segment of its own.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "bench/inverted_bytes.h"
#include "protocol/command_line_words.h"
#include "protocol/segment_layout.h"

namespace {

bool writeAll(int descriptor, const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(descriptor, bytes, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

bool startsWith(const char* text, std::string_view prefix) {
    return std::strncmp(text, prefix.data(), prefix.size()) == 0;
}

// Every page is mapped before the image is rewritten. Linux's mmap maps them
// all in one call, cheaper than a fault on each; macOS has no such flag, so
// each page is written once, its byte unchanged: the same faults, taken first.
#if defined(__linux__)
constexpr int kPopulate = MAP_POPULATE;
void prefault(std::uint8_t*, std::uint64_t) {}
#else
constexpr int kPopulate = 0;
void prefault(std::uint8_t* segment, std::uint64_t size) {
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::uint64_t step = page > 0 ? static_cast<std::uint64_t>(page) : 4096;
    for (std::uint64_t offset = 0; offset < size; offset += step) {
        volatile std::uint8_t* byte = segment + offset;
        *byte = *byte;
    }
}
#endif

// The image block named by the directory, left alone when it does not fit the segment.
void invertImage(std::uint8_t* segment, std::uint64_t size) {
    for (std::uint64_t entry = 0; entry + sizeof(kovira::SegmentBlock) <= size; entry += sizeof(kovira::SegmentBlock)) {
        kovira::SegmentBlock block{};
        std::memcpy(&block, segment + entry, sizeof block);
        if (block.kind == 0) {
            return;
        }
        if (block.kind == static_cast<std::uint32_t>(kovira::BlockKind::Image) && block.location <= size &&
            block.size <= size - block.location) {
            kovira::bench::invertBytes(segment + block.location, block.size);
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    int statusDescriptor = 1;
    int segmentDescriptor = -1;
    std::uint64_t segmentSize = 0;
    for (int i = 1; i < argc; ++i) {
        if (startsWith(argv[i], kovira::kSegmentScheme)) {
            char* end = nullptr;
            segmentDescriptor = static_cast<int>(std::strtol(argv[i] + kovira::kSegmentScheme.size(), &end, 10));
            if (end != nullptr && *end == ':') {
                segmentSize = std::strtoull(end + 1, nullptr, 10);
            }
        } else if (kovira::kOutFdOption == argv[i] && i + 1 < argc) {
            statusDescriptor = std::atoi(argv[++i]);
        }
    }
    void* segment = MAP_FAILED;
    if (segmentDescriptor >= 0 && segmentSize > 0) {
        segment = ::mmap(nullptr, segmentSize, PROT_READ | PROT_WRITE, MAP_SHARED | kPopulate, segmentDescriptor, 0);
        if (segment != MAP_FAILED) {
            prefault(static_cast<std::uint8_t*>(segment), segmentSize);
            invertImage(static_cast<std::uint8_t*>(segment), segmentSize);
        }
    }
    // The answer goes before the unmapping, which is the app's own business
    // and runs while the plug-in copies the result back. The style byte goes
    // out with it: the plug-in reads that only after we have exited.
    const bool answered = writeAll(statusDescriptor, "1n", 2);
    if (segment != MAP_FAILED) {
        ::munmap(segment, segmentSize);
    }
    return answered ? 0 : 1;
}
