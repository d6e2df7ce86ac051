// The same round trip as a file-based bridge makes it: the image written
// uncompressed to a file, an app that reads it, rewrites every byte and writes
// its result to another file, and the plug-in reading that back into the image
// buffer. Once with the files in the temporary folder, once on tmpfs (the
// bridge's best case).
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_image.h"
#include "bench/raw_image_file.h"

extern char** environ;

namespace kovira::bench {
namespace {

// posix_spawn rather than fork: the cheaper start, in the file bridge's favour.
void runBridgeApp(const std::filesystem::path& input, const std::filesystem::path& output) {
    std::string program = KOVIRA_BENCH_BRIDGE_APP;
    std::string in = input.string();
    std::string out = output.string();
    char* arguments[] = {program.data(), in.data(), out.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, arguments, environ) != 0) {
        throw std::runtime_error("cannot start the bridge app");
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the bridge app failed");
    }
}

void runFileBridge(benchmark::State& state, const std::filesystem::path& folder) {
    const int megapixels = static_cast<int>(state.range(0));
    const ImageSize size = squareImage(megapixels);
    std::vector<std::uint8_t> image = residentPattern(rgb8Bytes(megapixels));
    const std::string stem = "kovira-bench-bridge-" + std::to_string(::getpid());
    const auto input = folder / (stem + "-in.ppm");
    const auto output = folder / (stem + "-out.ppm");
    for (auto _ : state) {
        writeRawImage(input, size.width, size.height, image);
        runBridgeApp(input, output);
        readRawImage(output, image);
        std::filesystem::remove(input);
        std::filesystem::remove(output);
        benchmark::ClobberMemory();
    }
    state.counters["megapixels"] = megapixels;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(image.size()) * 2);
}

void BM_FileBridge(benchmark::State& state) {
    runFileBridge(state, std::filesystem::temp_directory_path());
}

void BM_FileBridgeTmpfs(benchmark::State& state) {
    runFileBridge(state, "/dev/shm");
}

}  // namespace
}  // namespace kovira::bench

BENCHMARK(kovira::bench::BM_FileBridge)->Apply(kovira::bench::chartSizes)->UseRealTime();
BENCHMARK(kovira::bench::BM_FileBridgeTmpfs)->Apply(kovira::bench::chartSizes)->UseRealTime();
