// The limit of an exchange between two processes: what any design must do to
// hand the image to another process and take the result back, and no more.
// A fresh segment made, reserved and filled by the plug-in's own code (the
// same segment, reservation and copy the plug-in may use), the instant app
// started bare with posix_spawn, which maps the segment, rewrites the image
// once and answers, and the result copied back out with the plug-in's copy.
// The segment's memory is given back off the path, on the plug-in's own
// background release, as the Start gives back its segment; the next round
// trip waits, off the clock, until it is back. A Start never overlaps the
// release of the one before (the host's own work lies between them), so the
// limit must not either.
#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/bare_app.h"
#include "bench/bench_image.h"
#include "ipc/background_release.h"
#include "ipc/posix_shared_image_buffer.h"
#include "parallel/parallel_copy.h"
#include "plugin/retouch_session.h"
#include "protocol/command_line_words.h"

// On Linux the segment is a file on tmpfs, which the plug-in reserves page by
// page with MADV_POPULATE_WRITE. A macOS segment has no file system behind it
// and is written without a reservation, so there is nothing to probe there.
#if defined(__linux__)
#if !defined(MADV_POPULATE_WRITE)
#error "the reservation this limit measures pre-faults with MADV_POPULATE_WRITE"
#endif
#endif

namespace kovira::bench {
namespace {

using Clock = std::chrono::steady_clock;

// The reservation would quietly take its slower way on a kernel without the
// advice, and the limit would no longer be the one the plug-in meets here.
std::string prefaultingRefused() {
#if defined(__linux__)
    const PosixSharedImageBuffer probe(4096);
    if (::madvise(probe.data(), 4096, MADV_POPULATE_WRITE) != 0) {
        return "the kernel refuses MADV_POPULATE_WRITE (errno " + std::to_string(errno) + ")";
    }
#endif
    return {};
}

// Where a round trip's clock stops: once the result is back, or once the app
// has exited as well, which the Start's protocol waits for (the app's last
// byte comes as it quits).
enum class Until { ResultBack, AppExited };

// One round trip; returns its time up to `until`.
Clock::duration roundTrip(std::vector<std::uint8_t>& image, Until until) {
    const auto start = Clock::now();
    std::vector<SegmentBlock> blocks{
        {static_cast<std::uint32_t>(BlockKind::Image), static_cast<std::uint32_t>(image.size()),
         reinterpret_cast<std::uintptr_t>(image.data())},
    };
    std::unique_ptr<SharedImageBuffer> segment = buildSharedBuffer(blocks);
    const SegmentHandle handle = segment->handle();
    std::unique_ptr<BareApp> app;
    {
        const FileDescriptor childSegment = inheritable(handle.descriptor);
        app = std::make_unique<BareApp>(
            KOVIRA_BENCH_INSTANT_APP,
            std::vector<std::string>{std::string(kSegmentScheme) + std::to_string(childSegment.get()) + ":" +
                                     std::to_string(handle.size)});
    }
    if (app->answer() != '1') {
        throw std::runtime_error("the instant app did not answer 1");
    }
    copyInParallel(image.data(), reinterpret_cast<const void*>(static_cast<std::uintptr_t>(blocks[0].location)),
                   image.size());
    benchmark::ClobberMemory();
    // Given back off the path, as the Start gives back its segment.
    releaseInBackground(std::move(segment));
    auto end = Clock::now();
    app->reap();
    if (until == Until::AppExited) {
        end = Clock::now();
    }
    waitForBackgroundReleases();
    return end - start;
}

void runLimit(benchmark::State& state, Until until) {
    if (const std::string refused = prefaultingRefused(); !refused.empty()) {
        state.SkipWithError(refused.c_str());
        return;
    }
    const int megapixels = static_cast<int>(state.range(0));
    std::vector<std::uint8_t> image = residentPattern(rgb8Bytes(megapixels));
    const std::size_t middle = image.size() / 2;
    for (auto _ : state) {
        const std::uint8_t before = image[middle];
        state.SetIterationTime(std::chrono::duration<double>(roundTrip(image, until)).count());
        if (image[middle] != static_cast<std::uint8_t>(~before)) {
            state.SkipWithError("the result did not come back");
            return;
        }
    }
    state.counters["megapixels"] = megapixels;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(image.size()) * 2);
}

// Argument: megapixels.
void BM_Limit(benchmark::State& state) {
    runLimit(state, Until::ResultBack);
}

// The same with the app's exit on the clock.
void BM_LimitToExit(benchmark::State& state) {
    runLimit(state, Until::AppExited);
}

}  // namespace
}  // namespace kovira::bench

BENCHMARK(kovira::bench::BM_Limit)->Apply(kovira::bench::chartSizes)->Arg(400)->UseManualTime();
BENCHMARK(kovira::bench::BM_LimitToExit)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond)->UseManualTime();
