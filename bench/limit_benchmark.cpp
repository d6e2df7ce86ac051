// The limit of an exchange: the image copied into a freshly created shared
// mapping, read and rewritten there once as the benchmark app does, and copied
// back out again, with no other work. Several ways are measured; the fastest
// one at each size is the limit the exchange is held to.
#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/bench_image.h"
#include "bench/fresh_shared_mapping.h"
#include "bench/inverted_bytes.h"

namespace kovira::bench {
namespace {

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

constexpr std::size_t kPage = 4096;

enum class Faulting {
    DuringCopy,      // each thread takes the faults of its own slice while copying
    PopulateSlices,  // each thread pre-faults its slice, then copies it
};

// Runs body(begin, end) over page-aligned slices of [0, bytes) on `threads` threads.
template <typename Body>
void onSlices(std::size_t bytes, unsigned threads, Body body) {
    if (threads <= 1) {
        body(std::size_t{0}, bytes);
        return;
    }
    const std::size_t pages = (bytes + kPage - 1) / kPage;
    const std::size_t perThread = (pages + threads - 1) / threads;
    std::vector<std::jthread> workers;
    workers.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) {
        const std::size_t begin = std::min(bytes, t * perThread * kPage);
        const std::size_t end = std::min(bytes, (t + 1) * perThread * kPage);
        if (begin < end) {
            workers.emplace_back([=] { body(begin, end); });
        }
    }
}

// Returns how long the app's pass took, so that the copies can be told apart from it.
std::chrono::duration<double, std::milli> roundTrip(std::uint8_t* image, std::size_t bytes, unsigned threads,
                                                    Faulting faulting) {
    FreshSharedMapping mapping(bytes);
    std::uint8_t* segment = mapping.data();
    onSlices(bytes, threads, [&](std::size_t begin, std::size_t end) {
        if (faulting == Faulting::PopulateSlices) {
            ::madvise(segment + begin, end - begin, MADV_POPULATE_WRITE);
        }
        std::memcpy(segment + begin, image + begin, end - begin);
    });
    benchmark::ClobberMemory();
    // The app's pass, on one thread as the app makes it, so that the Start and
    // the limit do the same work on the image.
    const auto passStarted = std::chrono::steady_clock::now();
    invertBytes(segment, bytes);
    benchmark::ClobberMemory();
    const auto pass = std::chrono::steady_clock::now() - passStarted;
    onSlices(bytes, threads, [&](std::size_t begin, std::size_t end) {
        std::memcpy(image + begin, segment + begin, end - begin);
    });
    benchmark::ClobberMemory();
    return pass;
}

void runLimit(benchmark::State& state, Faulting faulting) {
    const int megapixels = static_cast<int>(state.range(0));
    const auto threads = static_cast<unsigned>(state.range(1));
    const std::size_t bytes = rgb8Bytes(megapixels);
    std::vector<std::uint8_t> image = residentPattern(bytes);
    std::chrono::duration<double, std::milli> passes{};
    for (auto _ : state) {
        passes += roundTrip(image.data(), bytes, threads, faulting);
    }
    state.counters["pass_ms"] = passes.count() / static_cast<double>(state.iterations());
    state.counters["megapixels"] = megapixels;
    state.counters["threads"] = threads;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes) * 2);
}

// Arguments: megapixels, threads.
void BM_Limit(benchmark::State& state) {
    runLimit(state, Faulting::DuringCopy);
}

void BM_LimitPopulated(benchmark::State& state) {
    runLimit(state, Faulting::PopulateSlices);
}

// Thread counts from `wanted` that this machine has, each once.
std::vector<unsigned> threadCounts(std::vector<unsigned> wanted) {
    for (unsigned& threads : wanted) {
        threads = std::min(threads, allCores());
    }
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    return wanted;
}

void addThreadCounts(benchmark::internal::Benchmark* benchmark, const std::vector<unsigned>& counts) {
    for (int megapixels : chartMegapixels()) {
        for (unsigned threads : counts) {
            benchmark->Args({megapixels, static_cast<std::int64_t>(threads)});
        }
    }
    benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
}

// Faults of a fresh shared mapping contend in the kernel, so more threads are
// not always faster: several counts up to all cores are tried.
void limitThreads(benchmark::internal::Benchmark* benchmark) {
    addThreadCounts(benchmark, threadCounts({1, 4, 8, allCores()}));
}

void populatedThreads(benchmark::internal::Benchmark* benchmark) {
    addThreadCounts(benchmark, threadCounts({8, allCores()}));
}

}  // namespace
}  // namespace kovira::bench

BENCHMARK(kovira::bench::BM_Limit)->Apply(kovira::bench::limitThreads);
BENCHMARK(kovira::bench::BM_LimitPopulated)->Apply(kovira::bench::populatedThreads);
