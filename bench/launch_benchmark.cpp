// Launch latency: launchChild until the app's first status byte, while the
// host process holds 0, 1 or 4 GB of touched memory. A launch that copied the
// host's page tables would grow with the host's size; posix_spawn does not.
#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/platform.h"

namespace kovira::bench {
namespace {

// Private anonymous memory in ordinary pages, every page written once, as a
// host's heap holding open documents would be.
class TouchedMemory {
public:
    explicit TouchedMemory(std::size_t bytes) : bytes_(bytes) {
        if (bytes_ == 0) {
            return;
        }
        address_ = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (address_ == MAP_FAILED) {
            throw std::runtime_error("cannot reserve the host's memory");
        }
#if defined(__linux__)
        // Linux may back this with transparent huge pages, which take 512
        // times fewer page-table entries than a heap of ordinary pages. macOS
        // gives anonymous memory ordinary pages unless a program asks for more.
        ::madvise(address_, bytes_, MADV_NOHUGEPAGE);
#endif
        std::memset(address_, 0x5A, bytes_);
    }
    TouchedMemory(const TouchedMemory&) = delete;
    TouchedMemory& operator=(const TouchedMemory&) = delete;
    ~TouchedMemory() {
        if (bytes_ != 0) {
            ::munmap(address_, bytes_);
        }
    }

private:
    std::size_t bytes_;
    void* address_ = nullptr;
};

// Arguments: gigabytes of touched host memory.
void BM_LaunchLatency(benchmark::State& state) {
    const TouchedMemory hostMemory(static_cast<std::size_t>(state.range(0)) << 30);
    // An empty directory: the app maps the segment and has no image to rewrite.
    const std::unique_ptr<SharedImageBuffer> segment = gPlatform->createSharedBuffer(4096);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::unique_ptr<ChildProcess> child =
            gPlatform->launchChild(KOVIRA_BENCH_INSTANT_APP, *segment, {}, 2);
        char status = 0;
        child->read(&status, 1);
        const auto firstByte = std::chrono::steady_clock::now();
        child->wait();
        child->read(&status, 1);
        state.SetIterationTime(std::chrono::duration<double>(firstByte - start).count());
    }
    state.counters["host_gb"] = static_cast<double>(state.range(0));
}

}  // namespace
}  // namespace kovira::bench

BENCHMARK(kovira::bench::BM_LaunchLatency)
    ->Arg(0)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
