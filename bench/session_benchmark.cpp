// The exchange itself: the plug-in's share of a whole Start (document read,
// segment built, app started and answered at once, image copied back, written
// back to the host) for RGB 8-bit and for converted documents.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/bench_image.h"
#include "bench/simulated_start.h"

namespace kovira::bench {
namespace {

constexpr std::int16_t kRgb8Mode = 3;
constexpr std::int16_t kCmyk8Mode = 4;
constexpr std::int16_t kLab16Mode = 12;

double milliseconds(std::chrono::nanoseconds time) {
    return std::chrono::duration<double, std::milli>(time).count();
}

// Manual time: the simulated host rebuilds its buffers on every advanceState,
// work a real host does not repeat and the plug-in is not charged for.
void runStarts(benchmark::State& state, std::int16_t imageMode, std::int32_t depth, int megapixels) {
    SimulatedStart start(imageMode, depth, megapixels);
    double hostMilliseconds = 0;
    double sessionMilliseconds = 0;
    double launchMilliseconds = 0;
    for (auto _ : state) {
        const StartTiming timing = start.run();
        if (timing.result != 0) {
            state.SkipWithError("the session did not end with 0");
            return;
        }
        hostMilliseconds += milliseconds(timing.host);
        sessionMilliseconds += milliseconds(timing.session);
        launchMilliseconds += milliseconds(timing.launch);
        state.SetIterationTime(std::chrono::duration<double>(timing.plugin).count());
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["megapixels"] = megapixels;
    state.counters["host_ms"] = hostMilliseconds / iterations;
    state.counters["session_ms"] = sessionMilliseconds / iterations;
    state.counters["launch_ms"] = launchMilliseconds / iterations;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(start.exchangeBytes()) * 2);
}

// The plug-in's share of a Start of an RGB 8-bit document; session_ms is
// runRetouchSession alone, launch_ms its launchChild until the first status byte.
void BM_Start(benchmark::State& state) {
    runStarts(state, kRgb8Mode, 8, static_cast<int>(state.range(0)));
}

// Arguments: image mode, depth, megapixels.
void BM_ConvertedStart(benchmark::State& state) {
    runStarts(state, static_cast<std::int16_t>(state.range(0)), static_cast<std::int32_t>(state.range(1)),
              static_cast<int>(state.range(2)));
}

void manualSizes(benchmark::internal::Benchmark* benchmark) {
    chartSizes(benchmark);
    benchmark->UseManualTime();
}

}  // namespace
}  // namespace kovira::bench

BENCHMARK(kovira::bench::BM_Start)->Apply(kovira::bench::manualSizes);
BENCHMARK(kovira::bench::BM_ConvertedStart)
    ->Args({kovira::bench::kCmyk8Mode, 8, 25})
    ->Args({kovira::bench::kLab16Mode, 16, 25})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
