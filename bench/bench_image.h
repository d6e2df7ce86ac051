// Image sizes and filler shared by the benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

namespace kovira::bench {

// Width and height of a roughly square image of `megapixels` million pixels.
struct ImageSize {
    int width;
    int height;
};
ImageSize squareImage(int megapixels);

// Bytes of an RGB 8-bit image of `megapixels` million pixels without row padding.
std::size_t rgb8Bytes(int megapixels);

// A buffer whose every page is resident, filled with a pattern that is not all zero
// (zero pages could be deduplicated or skipped by the kernel).
std::vector<std::uint8_t> residentPattern(std::size_t bytes);

// The megapixel sizes the exchange, the limit and the file bridge are charted at.
std::vector<int> chartMegapixels();
// The sizes beyond the chart's that the Start and the limit are measured at as well.
std::vector<int> scaleMegapixels();
// Adds the chart's sizes as the first argument, with times in milliseconds.
void chartSizes(benchmark::internal::Benchmark* benchmark);

// Threads the "all cores" figures use.
unsigned allCores();

}  // namespace kovira::bench
