// The plug-in's own peak extra memory during one Start (the module loaded by
// the simulated host), in a fresh process:
// a first Start lets the simulated host settle its buffers, then the peak
// resident size is reset and a second Start is measured against the resident
// size before it. Prints: mode depth megapixels image_bytes peak_extra_bytes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "bench/simulated_start.h"

namespace {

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

// The segment of the Start before may still be being given back on the
// module's own thread: the measured Start begins once it is gone.
void awaitSegmentFreed() {
    constexpr std::uint64_t kSettled = 1 << 20;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (statusBytes("RssShmem") > kSettled) {
        if (std::chrono::steady_clock::now() > giveUp) {
            throw std::runtime_error("the segment of the first Start was not freed");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void resetPeak() {
    std::ofstream clearRefs("/proc/self/clear_refs");
    clearRefs << "5";
    clearRefs.flush();
    if (!clearRefs) {
        throw std::runtime_error("cannot reset the peak resident size");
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
        const std::uint64_t before = statusBytes("VmRSS");
        if (start.run().result != 0) {
            throw std::runtime_error("the measured Start did not end with 0");
        }
        const std::uint64_t peak = statusBytes("VmHWM");
        std::printf("%d %d %d %llu %llu\n", mode, depth, megapixels,
                    static_cast<unsigned long long>(start.exchangeBytes()),
                    static_cast<unsigned long long>(peak > before ? peak - before : 0));
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}
