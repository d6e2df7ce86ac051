// Image sizes and filler shared by the benchmarks.
#include "bench/bench_image.h"

#include <cmath>
#include <thread>

namespace kovira::bench {

ImageSize squareImage(int megapixels) {
    const int side = static_cast<int>(std::lround(std::sqrt(megapixels * 1e6)));
    return {side, side};
}

std::size_t rgb8Bytes(int megapixels) {
    const ImageSize size = squareImage(megapixels);
    return static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) * 3;
}

std::vector<std::uint8_t> residentPattern(std::size_t bytes) {
    std::vector<std::uint8_t> buffer(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
        buffer[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
    }
    return buffer;
}

std::vector<int> chartMegapixels() {
    return {1, 10, 25, 50, 100};
}

// 200 MP for the converted Start beside RGB's; 400 MP (20000 × 20000, 1.2 GB as RGB 8-bit) the largest.
std::vector<int> scaleMegapixels() {
    return {200, 400};
}

void chartSizes(benchmark::internal::Benchmark* benchmark) {
    for (int megapixels : chartMegapixels()) {
        benchmark->Arg(megapixels);
    }
    benchmark->Unit(benchmark::kMillisecond);
}

unsigned allCores() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

}  // namespace kovira::bench
