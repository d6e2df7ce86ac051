// The plug-in's own peak extra memory during one Start (the module loaded by
// the simulated host), in a fresh process:
// a first Start lets the simulated host settle its buffers, then the peak
// resident size is reset and a second Start is measured against the resident
// size before it. Prints: mode depth megapixels image_bytes peak_extra_bytes.
// Linux reads both sizes from /proc/self/status and resets the peak through
// /proc/self/clear_refs. macOS gives them through task_info but cannot reset
// the peak: the figure is exact when the measured Start set a new one, and
// "unknown" when an earlier peak was as high.
#if defined(__APPLE__)
#include <mach/mach.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/simulated_start.h"

namespace {

constexpr std::uint64_t kSettled = 1 << 20;

struct Resident {
    std::uint64_t now;   // bytes resident in this process
    std::uint64_t peak;  // the most there have been since the peak was last reset
};

#if defined(__linux__)

// A field of /proc/self/status in bytes.
std::uint64_t statusBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10) * 1024;
        }
    }
    throw std::runtime_error("no " + field + " in /proc/self/status");
}

Resident resident() {
    return {statusBytes("VmRSS"), statusBytes("VmHWM")};
}

// The kernel counts the pages of shared memory apart.
bool segmentFreed() {
    return statusBytes("RssShmem") <= kSettled;
}

constexpr bool kPeakResets = true;

void resetPeak() {
    std::ofstream clearRefs("/proc/self/clear_refs");
    clearRefs << "5";
    clearRefs.flush();
    if (!clearRefs) {
        throw std::runtime_error("cannot reset the peak resident size");
    }
}

#else

Resident resident() {
    mach_task_basic_info_data_t info{};
    mach_msg_type_number_t count = MACH_TASK_BASIC_INFO_COUNT;
    const kern_return_t status =
        task_info(mach_task_self(), MACH_TASK_BASIC_INFO, reinterpret_cast<task_info_t>(&info), &count);
    if (status != KERN_SUCCESS) {
        throw std::runtime_error("task_info failed: " + std::to_string(status));
    }
    return {info.resident_size, info.resident_size_max};
}

// Shared memory is not counted apart. The segment is given back page by page
// on a thread the Start started before it returned: it is gone once the
// resident size has stopped falling, unchanged within kSettled for 50 polls.
bool segmentFreed() {
    static std::uint64_t last = 0;
    static int unchanged = 0;
    const std::uint64_t now = resident().now;
    unchanged = (now <= last + kSettled && last <= now + kSettled) ? unchanged + 1 : 0;
    last = now;
    return unchanged >= 50;
}

constexpr bool kPeakResets = false;

void resetPeak() {}

#endif

// The segment of the Start before may still be being given back on the
// module's own thread: the measured Start begins once it is gone.
void awaitSegmentFreed() {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!segmentFreed()) {
        if (std::chrono::steady_clock::now() > giveUp) {
            throw std::runtime_error("the segment of the first Start was not freed");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: kovira-bench-memory IMAGE_MODE DEPTH MEGAPIXELS\n";
        return 2;
    }
    try {
        const auto mode = static_cast<std::int16_t>(std::atoi(argv[1]));
        const std::int32_t depth = std::atoi(argv[2]);
        const int megapixels = std::atoi(argv[3]);
        kovira::bench::SimulatedStart start(kovira::bench::builtPluginBundle(), mode, depth, megapixels);
        if (start.run().result != 0) {
            throw std::runtime_error("the first Start did not end with 0");
        }
        awaitSegmentFreed();
        resetPeak();
        const Resident before = resident();
        if (start.run().result != 0) {
            throw std::runtime_error("the measured Start did not end with 0");
        }
        const Resident after = resident();
        std::printf("%d %d %d %llu ", mode, depth, megapixels, static_cast<unsigned long long>(start.exchangeBytes()));
        if (kPeakResets || after.peak > before.peak) {
            const std::uint64_t extra = after.peak > before.now ? after.peak - before.now : 0;
            std::printf("%llu\n", static_cast<unsigned long long>(extra));
        } else {
            std::printf("unknown\n");
            std::cerr << "kovira-bench-memory: the peak resident size cannot be reset on this system, and an "
                         "earlier one was as high as the measured Start's\n";
        }
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}
