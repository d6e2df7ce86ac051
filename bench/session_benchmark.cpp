// The Start as the user waits for it: PluginMain called by the simulated host
// with the Start selector, for RGB 8-bit and for converted documents. The
// Start of the plug-in as it is today, a module built from an earlier commit
// (scripts/bench names it in KOVIRA_BENCH_TODAY_PLUGIN), runs beside it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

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
void runStarts(benchmark::State& state, const std::filesystem::path& pluginBundle, std::int16_t imageMode,
               std::int32_t depth, int megapixels) {
    SimulatedStart start(pluginBundle, imageMode, depth, megapixels);
    // A host has its buffers long before a Start; this one makes them in its
    // first advanceState, from memory the machine may have to find first. That
    // Start is the host's settling, off the clock: a larger image gets a
    // single timed Start a repetition, which would otherwise always be it.
    if (start.run().result != 0) {
        state.SkipWithError("the Start did not end with 0");
        return;
    }
    double hostMilliseconds = 0;
    for (auto _ : state) {
        const StartTiming timing = start.run();
        if (timing.result != 0) {
            state.SkipWithError("the Start did not end with 0");
            return;
        }
        hostMilliseconds += milliseconds(timing.host);
        state.SetIterationTime(std::chrono::duration<double>(timing.plugin).count());
    }
    state.counters["megapixels"] = megapixels;
    state.counters["host_ms"] = hostMilliseconds / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(start.exchangeBytes()) * 2);
}

// A Start of an RGB 8-bit document.
void BM_Start(benchmark::State& state) {
    runStarts(state, builtPluginBundle(), kRgb8Mode, 8, static_cast<int>(state.range(0)));
}

// The same Start with the module of the earlier commit.
void BM_TodayStart(benchmark::State& state) {
    runStarts(state, std::getenv("KOVIRA_BENCH_TODAY_PLUGIN"), kRgb8Mode, 8, static_cast<int>(state.range(0)));
}

// Arguments: image mode, depth, megapixels.
void BM_ConvertedStart(benchmark::State& state) {
    runStarts(state, builtPluginBundle(), static_cast<std::int16_t>(state.range(0)),
              static_cast<std::int32_t>(state.range(1)), static_cast<int>(state.range(2)));
}

// The chart's sizes and, beyond them, the scale rows: how the cost grows past 100 MP.
void manualSizes(benchmark::internal::Benchmark* benchmark) {
    chartSizes(benchmark);
    for (const int megapixels : scaleMegapixels()) {
        benchmark->Arg(megapixels);
    }
    benchmark->UseManualTime();
}

// Registered only when there is an earlier module to compare with.
const bool kTodayRegistered = [] {
    const char* today = std::getenv("KOVIRA_BENCH_TODAY_PLUGIN");
    if (today == nullptr || *today == '\0') {
        return false;
    }
    benchmark::RegisterBenchmark("BM_TodayStart", BM_TodayStart)
        ->Arg(25)
        ->Arg(100)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    return true;
}();

}  // namespace
}  // namespace kovira::bench

BENCHMARK(kovira::bench::BM_Start)->Apply(kovira::bench::manualSizes);
// CMYK 8-bit exchanges as many bytes as RGB 8-bit, so the two Starts compare at every size.
BENCHMARK(kovira::bench::BM_ConvertedStart)
    ->Args({kovira::bench::kCmyk8Mode, 8, 25})
    ->Args({kovira::bench::kLab16Mode, 16, 25})
    ->Args({kovira::bench::kCmyk8Mode, 8, 100})
    ->Args({kovira::bench::kCmyk8Mode, 8, 200})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
