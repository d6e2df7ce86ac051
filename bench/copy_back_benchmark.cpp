// The copy back out of the segment at 25 MP RGB 16-bit and 32-bit: the copy
// that brings every sample into the host's range against a plain copy of the
// same bytes, both on all the threads the copy uses. At 32 bits the copy back
// is the gamma decode with its finite check, so the decode alone is measured
// beside it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bench/bench_image.h"
#include "exchange/gamma.h"
#include "parallel/parallel_copy.h"
#include "parallel/parallel_for.h"

namespace kovira::bench {
namespace {

constexpr std::size_t kPixels = 25 * 1000 * 1000;

enum Copy { kPlain = 0, kClamped16 = 1, kFinite32 = 2, kDecodeAlone32 = 3 };

// The same powf a sample on the same cores as the decode, without its check.
void decodeAlone(std::uint8_t* to, const std::uint8_t* from, std::size_t bytes) {
    parallelFor(bytes / sizeof(float), kGammaFloatsPerThread, availableCores(),
                [=](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            float value;
            std::memcpy(&value, from + i * sizeof value, sizeof value);
            value = ::powf(value, kGammaDecodeExponent);
            std::memcpy(to + i * sizeof value, &value, sizeof value);
        }
    });
}

// Arguments: the copy, the sample depth. The app's result is in the source
// (out-of-range samples among them); the destination is the host's buffer.
void BM_CopyBack(benchmark::State& state) {
    const auto copy = static_cast<Copy>(state.range(0));
    const std::size_t bytes = kPixels * 3 * static_cast<std::size_t>(state.range(1)) / 8;
    const std::vector<std::uint8_t> source = residentPattern(bytes);
    std::vector<std::uint8_t> destination = residentPattern(bytes);
    for (auto _ : state) {
        switch (copy) {
        case kPlain: copyInParallel(destination.data(), source.data(), bytes); break;
        case kClamped16: copyClampedInParallel(destination.data(), source.data(), bytes, 32768); break;
        case kFinite32: gammaDecodeOnCores(destination.data(), source.data(), bytes); break;
        case kDecodeAlone32: decodeAlone(destination.data(), source.data(), bytes); break;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

}  // namespace
}  // namespace kovira::bench

BENCHMARK(kovira::bench::BM_CopyBack)
    ->Args({kovira::bench::kPlain, 16})
    ->Args({kovira::bench::kClamped16, 16})
    ->Args({kovira::bench::kPlain, 32})
    ->Args({kovira::bench::kFinite32, 32})
    ->Args({kovira::bench::kDecodeAlone32, 32})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
