// The same round trip through files, in the temporary folder and on tmpfs
// (on macOS, which has no tmpfs, the user's temporary folder).
// The well-built bridge writes the image to a file with one write, starts an
// app bare that maps the file, rewrites it in place and answers, and reads the
// result back with one read; nothing is flushed to the disk. Its first trip
// in a run and its later ones are measured apart: on a disk's file system the
// first is the slow one, and it is the one a user meets, whose Starts lie
// minutes apart. The naive bridge
// writes an image file, its app reads it into a buffer of its own and writes
// its result to a second file, which is read back: four copies.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bare_app.h"
#include "bench/bench_image.h"
#include "bench/raw_image_file.h"
#include "posix/file_descriptor.h"

namespace kovira::bench {
namespace {

using Clock = std::chrono::steady_clock;

struct Folder {
    std::filesystem::path path;
    std::string label;  // what the files stand on, in the benchmark's output
};

Folder temporaryFolder() {
    const std::filesystem::path path = std::filesystem::temp_directory_path();
    return {path, "temporary folder " + path.string()};
}

// A folder in memory, where no file system on a disk is involved: Linux's
// tmpfs. macOS has none; the nearest is the user's own temporary folder,
// which is on the disk, and the label says so.
Folder tmpfsFolder() {
#if defined(__linux__)
    return {"/dev/shm", "tmpfs /dev/shm"};
#else
    std::string path(1024, '\0');
    const std::size_t length = ::confstr(_CS_DARWIN_USER_TEMP_DIR, path.data(), path.size());
    if (length == 0 || length > path.size()) {
        throw std::runtime_error("the user's temporary folder is unknown");
    }
    path.resize(length - 1);
    return {path, "no tmpfs on macOS: the user's temporary folder " + path + ", on the disk"};
#endif
}

std::string fileStem() {
    return "kovira-bench-bridge-" + std::to_string(::getpid());
}

void countBytes(benchmark::State& state, int megapixels, std::size_t imageBytes) {
    state.counters["megapixels"] = megapixels;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(imageBytes) * 2);
}

// One round trip of the well-built bridge; returns its time up to the result
// being back in `image`. Like the Start's segment, the file is given back
// off that path.
Clock::duration mappedRoundTrip(std::vector<std::uint8_t>& image, const std::filesystem::path& path) {
    const auto start = Clock::now();
    const FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file.isValid()) {
        throw std::runtime_error("cannot create " + path.string());
    }
    writeAllAt(file.get(), image, 0);
    BareApp app(KOVIRA_BENCH_BRIDGE_APP, {path.string(), std::to_string(image.size())});
    if (app.answer() != '1') {
        throw std::runtime_error("the bridge app did not answer 1");
    }
    readAllAt(file.get(), image, 0);
    benchmark::ClobberMemory();
    const auto end = Clock::now();
    app.reap();
    std::filesystem::remove(path);
    return end - start;
}

enum class Trips { First, Later };

// Trips::First is registered with one iteration a run, so that each
// repetition records only its first trip; Trips::Later makes one trip off the
// clock before the measured ones.
void runFileBridge(benchmark::State& state, const Folder& folder, Trips trips) {
    state.SetLabel(folder.label);
    const int megapixels = static_cast<int>(state.range(0));
    std::vector<std::uint8_t> image = residentPattern(rgb8Bytes(megapixels));
    const std::size_t middle = image.size() / 2;
    const auto path = folder.path / (fileStem() + ".rgb");
    if (trips == Trips::Later) {
        mappedRoundTrip(image, path);
    }
    for (auto _ : state) {
        const std::uint8_t before = image[middle];
        state.SetIterationTime(std::chrono::duration<double>(mappedRoundTrip(image, path)).count());
        if (image[middle] != static_cast<std::uint8_t>(~before)) {
            state.SkipWithError("the result did not come back");
            return;
        }
    }
    countBytes(state, megapixels, image.size());
}

void BM_FileBridge(benchmark::State& state) {
    runFileBridge(state, temporaryFolder(), Trips::Later);
}

void BM_FileBridgeTmpfs(benchmark::State& state) {
    runFileBridge(state, tmpfsFolder(), Trips::Later);
}

void BM_FileBridgeFirst(benchmark::State& state) {
    runFileBridge(state, temporaryFolder(), Trips::First);
}

void BM_FileBridgeFirstTmpfs(benchmark::State& state) {
    runFileBridge(state, tmpfsFolder(), Trips::First);
}

void firstTrips(benchmark::internal::Benchmark* benchmark) {
    chartSizes(benchmark);
    benchmark->UseManualTime()->Iterations(1);
}

void runNaiveFileBridge(benchmark::State& state, const Folder& folder) {
    state.SetLabel(folder.label);
    const int megapixels = static_cast<int>(state.range(0));
    const ImageSize size = squareImage(megapixels);
    std::vector<std::uint8_t> image = residentPattern(rgb8Bytes(megapixels));
    const auto input = folder.path / (fileStem() + "-in.ppm");
    const auto output = folder.path / (fileStem() + "-out.ppm");
    for (auto _ : state) {
        writeRawImage(input, size.width, size.height, image);
        BareApp app(KOVIRA_BENCH_NAIVE_BRIDGE_APP, {input.string(), output.string()});
        app.reap();
        readRawImage(output, image);
        std::filesystem::remove(input);
        std::filesystem::remove(output);
        benchmark::ClobberMemory();
    }
    countBytes(state, megapixels, image.size());
}

void BM_NaiveFileBridge(benchmark::State& state) {
    runNaiveFileBridge(state, temporaryFolder());
}

void BM_NaiveFileBridgeTmpfs(benchmark::State& state) {
    runNaiveFileBridge(state, tmpfsFolder());
}

void goalSizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace
}  // namespace kovira::bench

BENCHMARK(kovira::bench::BM_FileBridge)->Apply(kovira::bench::chartSizes)->UseManualTime();
BENCHMARK(kovira::bench::BM_FileBridgeTmpfs)->Apply(kovira::bench::chartSizes)->UseManualTime();
BENCHMARK(kovira::bench::BM_FileBridgeFirst)->Apply(kovira::bench::firstTrips);
BENCHMARK(kovira::bench::BM_FileBridgeFirstTmpfs)->Apply(kovira::bench::firstTrips);
BENCHMARK(kovira::bench::BM_NaiveFileBridge)->Apply(kovira::bench::goalSizes);
BENCHMARK(kovira::bench::BM_NaiveFileBridgeTmpfs)->Apply(kovira::bench::goalSizes);
