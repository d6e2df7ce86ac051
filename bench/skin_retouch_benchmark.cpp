// The reference app's own work on a 25 MP 8-bit image: the skin retouch it
// runs against the whole-image smoothing it ran before, on the same picture,
// timed side by side in every iteration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "app/reference_app/guided_smoothing.h"
#include "bench/bench_image.h"
#include "protocol/segment_layout.h"

namespace kovira::bench {
namespace {

constexpr int kMegapixels = 25;
// The app's own thread limit.
constexpr unsigned kAppThreads = 8;

// A face-sized skin-coloured oval on flag stripes, both with grain, so that the
// mask has skin, borders and zeros to deal with as a portrait's has.
std::vector<std::uint8_t> portraitLike(std::size_t width, std::size_t height) {
    std::vector<std::uint8_t> image(width * height * 3);
    std::uint32_t grain = 12345;
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            const double dx = (static_cast<double>(x) - 0.5 * width) / (0.3 * width);
            const double dy = (static_cast<double>(y) - 0.45 * height) / (0.4 * height);
            const bool skin = dx * dx + dy * dy < 1.0;
            const int stripe = static_cast<int>(y * 13 / height) % 3;
            const int base[3][3] = {{190, 30, 40}, {235, 235, 235}, {40, 50, 130}};
            const int skinTone[3] = {205, 160, 135};
            for (int c = 0; c < 3; ++c) {
                grain = grain * 1664525u + 1013904223u;
                const int value = (skin ? skinTone[c] : base[stripe][c]) + static_cast<int>(grain >> 28) - 8;
                image[(y * width + x) * 3 + c] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
            }
        }
    }
    return image;
}

struct BenchSegment {
    BenchSegment() {
        const ImageSize size = squareImage(kMegapixels);
        original = portraitLike(static_cast<std::size_t>(size.width), static_cast<std::size_t>(size.height));
        image = original;
        ImageHeader header{};
        header.width = static_cast<std::uint32_t>(size.width);
        header.height = static_cast<std::uint32_t>(size.height);
        header.sourceRowBytes = header.width * 3;
        header.maxSampleValue = 255;
        header.planes = 3;
        header.depth = 8;
        header.reserved = 1;
        header.flags = kImageHeaderFlagAlways;
        view = {header, image, {}, header.width * 3, 1};
    }
    void restore() { std::copy(original.begin(), original.end(), image.begin()); }

    std::vector<std::uint8_t> original;
    std::vector<std::uint8_t> image;
    app::SegmentView view{};
};

// The strengths the app smoothed the whole image with before it retouched skin only.
app::SmoothingStrength wholeImageStrength(app::Style style, std::size_t shorterSide) {
    if (style == app::Style::Fashion) {
        return {std::max<std::size_t>(2, (shorterSide + 100) / 200), 0.05f * 0.05f};
    }
    return {std::max<std::size_t>(1, (shorterSide + 200) / 400), 0.02f * 0.02f};
}

template <typename Work>
double millisecondsOf(Work&& work) {
    const auto started = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

// Argument: 0 natural, 1 fashion. The time is the skin retouch's; "baseline_ms" is the
// whole-image smoothing the app ran before for the same style on the same picture, "ratio"
// the one over the other.
void BM_SkinRetouch(benchmark::State& state) {
    const app::Style style = state.range(0) == 1 ? app::Style::Fashion : app::Style::Natural;
    BenchSegment segment;
    const std::uint32_t width = segment.view.header.width;
    const std::uint32_t height = segment.view.header.height;
    const app::SmoothingStrength strength = app::strengthFor(style, width, height);
    const app::SmoothingStrength baseline = wholeImageStrength(style, std::min(width, height));
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kAppThreads);
    double baselineTotal = 0;
    double skinTotal = 0;
    for (auto _ : state) {
        segment.restore();
        baselineTotal += millisecondsOf([&] { app::smoothImage(segment.view, baseline, threads); });
        segment.restore();
        const double skin = millisecondsOf(
            [&] { app::smoothSkin(segment.view, strength, app::skinMaskFor(width, height), threads); });
        benchmark::ClobberMemory();
        skinTotal += skin;
        state.SetIterationTime(skin / 1000.0);
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["baseline_ms"] = baselineTotal / iterations;
    state.counters["ratio"] = skinTotal / baselineTotal;
}
BENCHMARK(BM_SkinRetouch)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kovira::bench
