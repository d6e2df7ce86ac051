// Converted documents: unpackRow + packRow of every row of a 25 MP image
// against memcpy of the same rows, and the gamma steps of 32-bit documents on
// one thread against all cores, and against what the machine's cores give
// for the same steps with nothing shared.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench/bench_image.h"
#include "exchange/gamma.h"
#include "exchange/pixel_conversion.h"

namespace kovira::bench {
namespace {

constexpr int kSide = 5000;  // 25 megapixels
// Pieces of this many bytes are too small for the gamma steps to share out.
constexpr std::size_t kOneThreadPiece = kGammaFloatsPerThread * sizeof(float);

struct RowImage {
    explicit RowImage(std::size_t rowBytes)
        : rowBytes(rowBytes), source(residentPattern(rowBytes * kSide)), destination(residentPattern(rowBytes * kSide)) {
        // Keep 16-bit samples within the host's 16-bit range, as a document's are.
        for (std::size_t i = 1; i < source.size(); i += 2) {
            source[i] &= 0x7F;
        }
    }
    std::size_t rowBytes;
    std::vector<std::uint8_t> source;
    std::vector<std::uint8_t> destination;
};

template <typename WorkingColor>
void unpackAndPack(benchmark::State& state) {
    const auto planes = static_cast<std::uint16_t>(state.range(0));
    const auto depth = static_cast<std::uint16_t>(state.range(1));
    RowImage image(static_cast<std::size_t>(kSide) * planes * (depth / 8));
    const auto workingRow = std::make_unique<WorkingColor[]>(kWorkingRowColors);
    for (auto _ : state) {
        for (int row = 0; row < kSide; ++row) {
            const std::size_t offset = static_cast<std::size_t>(row) * image.rowBytes;
            unpackRow(workingRow.get(), image.source.data() + offset, kSide, planes, depth);
            benchmark::ClobberMemory();
            packRow(image.destination.data() + offset, workingRow.get(), kSide, planes, depth);
        }
        benchmark::ClobberMemory();
    }
    if (image.destination != image.source && depth != 32) {
        state.SkipWithError("unpack + pack did not give the same bytes back");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(image.source.size()));
}

// Arguments: planes, depth.
void BM_UnpackPack8(benchmark::State& state) {
    unpackAndPack<Color8>(state);
}

void BM_UnpackPack16(benchmark::State& state) {
    unpackAndPack<Color16>(state);
}

// The same rows with memcpy. Arguments: planes, depth.
void BM_RowMemcpy(benchmark::State& state) {
    const auto planes = static_cast<std::size_t>(state.range(0));
    const auto depth = static_cast<std::size_t>(state.range(1));
    RowImage image(static_cast<std::size_t>(kSide) * planes * (depth / 8));
    for (auto _ : state) {
        for (int row = 0; row < kSide; ++row) {
            const std::size_t offset = static_cast<std::size_t>(row) * image.rowBytes;
            std::memcpy(image.destination.data() + offset, image.source.data() + offset, image.rowBytes);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(image.source.size()));
}

// The same rows through a working row with memcpy: the data movement any
// row loop that hands the suite a working row must make, without placing a
// sample. Each row's samples go into the working row and out again, and the
// working row's further bytes (three planes leave a quarter of each colour
// over) are written and read as well, from and to memory the cache holds.
// Arguments: planes, depth.
void BM_RowThroughWorkingRow(benchmark::State& state) {
    const auto planes = static_cast<std::size_t>(state.range(0));
    const auto depth = static_cast<std::size_t>(state.range(1));
    RowImage image(static_cast<std::size_t>(kSide) * planes * (depth / 8));
    const std::size_t workingBytes = static_cast<std::size_t>(kSide) * 4 * (depth / 8);
    const std::size_t rest = workingBytes - image.rowBytes;
    std::vector<std::uint8_t> workingRow(kWorkingRowColors * 4 * (depth / 8));
    std::vector<std::uint8_t> restOut(rest + 1);
    for (auto _ : state) {
        for (int row = 0; row < kSide; ++row) {
            const std::size_t offset = static_cast<std::size_t>(row) * image.rowBytes;
            std::memcpy(workingRow.data(), image.source.data() + offset, image.rowBytes);
            std::memcpy(workingRow.data() + image.rowBytes, image.source.data() + offset, rest);
            benchmark::ClobberMemory();
            std::memcpy(image.destination.data() + offset, workingRow.data(), image.rowBytes);
            std::memcpy(restOut.data(), workingRow.data() + image.rowBytes, rest);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(image.source.size()));
}

// The least a converted CMYK 8-bit Start must add on the host's thread,
// which makes every suite call in row order: each row of the document's
// four planes into the working row and out as three into the segment, and
// back, with memcpy and no sample placed. Argument: megapixels.
void BM_ConversionFloor(benchmark::State& state) {
    const ImageSize size = squareImage(static_cast<int>(state.range(0)));
    const auto width = static_cast<std::size_t>(size.width);
    const std::vector<std::uint8_t> document = residentPattern(width * 4 * static_cast<std::size_t>(size.height));
    std::vector<std::uint8_t> segment = residentPattern(width * 3 * static_cast<std::size_t>(size.height));
    std::vector<std::uint8_t> output = residentPattern(document.size());
    std::vector<std::uint8_t> workingRow(kWorkingRowColors * 4);
    const auto rows = static_cast<std::size_t>(size.height);
    for (auto _ : state) {
        for (std::size_t row = 0; row < rows; ++row) {
            std::memcpy(workingRow.data(), document.data() + row * width * 4, width * 4);
            benchmark::ClobberMemory();
            std::memcpy(segment.data() + row * width * 3, workingRow.data(), width * 3);
        }
        for (std::size_t row = 0; row < rows; ++row) {
            std::memcpy(workingRow.data(), segment.data() + row * width * 3, width * 3);
            benchmark::ClobberMemory();
            std::memcpy(output.data() + row * width * 4, workingRow.data(), width * 4);
        }
        benchmark::ClobberMemory();
    }
    state.counters["megapixels"] = static_cast<double>(state.range(0));
}

// A 25 MP RGB 32-bit document's floats, between 0 and 1.
std::vector<std::uint8_t> floatImage() {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kSide) * kSide * 3 * sizeof(float));
    for (std::size_t i = 0; i < bytes.size(); i += sizeof(float)) {
        const float value = static_cast<float>((i / sizeof(float)) % 4093) / 4093.0f;
        std::memcpy(bytes.data() + i, &value, sizeof value);
    }
    return bytes;
}

// One thread: the same gammaEncode, called on pieces too small to be shared out.
void BM_GammaOneThread(benchmark::State& state) {
    std::vector<std::uint8_t> bytes = floatImage();
    const std::size_t piece = kOneThreadPiece;
    for (auto _ : state) {
        for (std::size_t offset = 0; offset < bytes.size(); offset += piece) {
            gammaEncode(bytes.data() + offset, std::min(piece, bytes.size() - offset));
        }
        benchmark::ClobberMemory();
        state.PauseTiming();
        bytes = floatImage();
        state.ResumeTiming();
    }
    state.counters["samples_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(bytes.size() / sizeof(float)),
        benchmark::Counter::kIsRate);
}

// All cores: gammaEncode over the whole image at once; checked against one thread.
void BM_GammaAllCores(benchmark::State& state) {
    std::vector<std::uint8_t> expected = floatImage();
    const std::size_t piece = kOneThreadPiece;
    for (std::size_t offset = 0; offset < expected.size(); offset += piece) {
        gammaEncode(expected.data() + offset, std::min(piece, expected.size() - offset));
    }
    std::vector<std::uint8_t> bytes = floatImage();
    for (auto _ : state) {
        gammaEncode(bytes.data(), bytes.size());
        benchmark::ClobberMemory();
        state.PauseTiming();
        if (bytes != expected) {
            state.SkipWithError("all cores gave other bits than one thread");
            return;
        }
        bytes = floatImage();
        state.ResumeTiming();
    }
    state.counters["samples_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(bytes.size() / sizeof(float)),
        benchmark::Counter::kIsRate);
    state.counters["threads"] = allCores();
}

// The most the machine's cores give for the same steps: every core on a
// piece of its own in its own cache, nothing shared and no memory traffic,
// all started before the clock and stopped together after a fixed time. A
// piece is refreshed from the core's own copy before each pass (about 1 % of
// its time), so that every pass meets the same values.
void BM_GammaMachineRate(benchmark::State& state) {
    constexpr auto kRun = std::chrono::milliseconds(200);
    const unsigned threads = allCores();
    const std::vector<std::uint8_t> image = floatImage();
    const std::vector<std::uint8_t> pristine(image.begin(), image.begin() + kOneThreadPiece);
    double samples = 0;
    double seconds = 0;
    for (auto _ : state) {
        std::atomic<unsigned> ready{0};
        std::atomic<bool> go{false};
        std::atomic<bool> stop{false};
        std::vector<std::uint64_t> done(threads, 0);
        std::vector<std::thread> workers;
        for (unsigned index = 0; index < threads; ++index) {
            workers.emplace_back([&, index] {
                std::vector<std::uint8_t> piece = pristine;
                ready.fetch_add(1);
                while (!go.load()) {
                }
                std::uint64_t count = 0;
                while (!stop.load(std::memory_order_relaxed)) {
                    std::memcpy(piece.data(), pristine.data(), piece.size());
                    gammaEncode(piece.data(), piece.size());
                    count += piece.size() / sizeof(float);
                }
                done[index] = count;
            });
        }
        while (ready.load() < threads) {
        }
        const auto started = std::chrono::steady_clock::now();
        go.store(true);
        std::this_thread::sleep_for(kRun);
        stop.store(true);
        for (std::thread& worker : workers) {
            worker.join();
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        for (const std::uint64_t count : done) {
            samples += static_cast<double>(count);
        }
    }
    state.counters["samples_per_second"] = samples / seconds;
    state.counters["threads"] = threads;
}

// Arguments planes, depth: every plane count and depth that unpack and pack take as whole words.
void everyRowFormat(benchmark::internal::Benchmark* benchmark) {
    benchmark->Args({3, 8})->Args({4, 8})->Args({3, 16})->Args({4, 16})->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace
}  // namespace kovira::bench

BENCHMARK(kovira::bench::BM_UnpackPack8)->Args({3, 8})->Args({4, 8})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(kovira::bench::BM_UnpackPack16)->Args({3, 16})->Args({4, 16})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(kovira::bench::BM_RowMemcpy)->Apply(kovira::bench::everyRowFormat);
BENCHMARK(kovira::bench::BM_RowThroughWorkingRow)->Apply(kovira::bench::everyRowFormat);
BENCHMARK(kovira::bench::BM_ConversionFloor)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(kovira::bench::BM_GammaOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(kovira::bench::BM_GammaAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(kovira::bench::BM_GammaMachineRate)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
