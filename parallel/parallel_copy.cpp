// Page-aligned slices of one copy on several threads. Into a fresh shared
// mapping most of the time goes to page faults, and those run in parallel;
// past about eight threads they contend in the kernel and get no faster.
#include "parallel/parallel_copy.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "parallel/parallel_for.h"

namespace kovira {

namespace {

constexpr unsigned kMaxCopyThreads = 8;

// 4 KiB on x86-64, 16 KiB on Apple silicon; 16 KiB, a multiple of both, if the system will not say.
std::size_t systemPageSize() noexcept {
    static const std::size_t size = [] {
        const long reported = sysconf(_SC_PAGESIZE);
        return reported > 0 ? static_cast<std::size_t>(reported) : std::size_t{16384};
    }();
    return size;
}

// Splits [0, bytes) into slices that end on the destination's page boundaries,
// so that no two threads fault the same page, and hands each to copySlice.
// Every slice starts on a multiple of `grain` from the start, so a slice never
// splits a sample.
template <typename CopySlice>
void copySlicesInParallel(std::uint8_t* to, const std::uint8_t* from, std::size_t bytes, std::size_t grain,
                          const CopySlice& copySlice) noexcept {
    if (bytes < kParallelCopyThreshold) {
        if (bytes != 0) {
            copySlice(to, from, bytes);
        }
        return;
    }
    const std::size_t page = systemPageSize();
    const std::size_t toPage = (page - reinterpret_cast<std::uintptr_t>(to) % page) % page;
    const std::size_t head = toPage - toPage % grain;
    const std::size_t pages = (bytes - head + page - 1) / page;
    // Piece k runs from offsetOf(k) to offsetOf(k + 1); the first takes the head as well.
    const auto offsetOf = [&](std::size_t piece) { return piece == 0 ? 0 : std::min(bytes, head + piece * page); };
    parallelFor(pages, kParallelCopyThreshold / 2 / page, std::min(kMaxCopyThreads, availableCores()),
                [&](std::size_t begin, std::size_t end) {
                    const std::size_t first = offsetOf(begin);
                    const std::size_t last = offsetOf(end);
                    copySlice(to + first, from + first, last - first);
                });
}

// Sixteen bytes at a time where the processor has SSE2 (every x86-64), then
// one sample at a time through memcpy for the rest.
template <typename Sample, typename Fix, typename FixVector>
void copyFixed(std::uint8_t* to, const std::uint8_t* from, std::size_t bytes, Fix fix,
               [[maybe_unused]] FixVector fixVector) noexcept {
    const std::size_t count = bytes / sizeof(Sample);
    std::size_t i = 0;
#if defined(__SSE2__)
    constexpr std::size_t kPerVector = sizeof(__m128i) / sizeof(Sample);
    // Slices from this size on are written past the cache.
    constexpr std::size_t kStreamingBytes = std::size_t{1} << 20;
    // Large slices bypass the cache as memcpy's do: the destination is not read first.
    const bool stream = bytes >= kStreamingBytes;
    if (stream) {
        for (; i < count && reinterpret_cast<std::uintptr_t>(to + i * sizeof(Sample)) % sizeof(__m128i) != 0; ++i) {
            Sample sample;
            std::memcpy(&sample, from + i * sizeof(Sample), sizeof sample);
            sample = fix(sample);
            std::memcpy(to + i * sizeof(Sample), &sample, sizeof sample);
        }
    }
    for (; i + 2 * kPerVector <= count; i += 2 * kPerVector) {
        const __m128i first = fixVector(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i * sizeof(Sample))));
        const __m128i second = fixVector(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + (i + kPerVector) * sizeof(Sample))));
        auto* out = reinterpret_cast<__m128i*>(to + i * sizeof(Sample));
        if (stream) {
            _mm_stream_si128(out, first);
            _mm_stream_si128(out + 1, second);
        } else {
            _mm_storeu_si128(out, first);
            _mm_storeu_si128(out + 1, second);
        }
    }
    if (stream) {
        _mm_sfence();
    }
#endif
    for (; i < count; ++i) {
        Sample sample;
        std::memcpy(&sample, from + i * sizeof(Sample), sizeof sample);
        sample = fix(sample);
        std::memcpy(to + i * sizeof(Sample), &sample, sizeof sample);
    }
    const std::size_t done = count * sizeof(Sample);
    if (done != bytes) {
        std::memcpy(to + done, from + done, bytes - done);
    }
}

}  // namespace

void copyInParallel(void* destination, const void* source, std::size_t bytes) noexcept {
    copySlicesInParallel(static_cast<std::uint8_t*>(destination), static_cast<const std::uint8_t*>(source), bytes,
                         1, [](std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
                             std::memcpy(to, from, n);
                         });
}

void copyClamped(void* destination, const void* source, std::size_t bytes, std::uint16_t maximum) noexcept {
    copyFixed<std::uint16_t>(
        static_cast<std::uint8_t*>(destination), static_cast<const std::uint8_t*>(source), bytes,
        [maximum](std::uint16_t sample) { return sample > maximum ? maximum : sample; },
        [maximum](auto samples) {
#if defined(__SSE2__)
            // min(a, m) = a - (a - m, saturated at 0): SSE2 has no unsigned 16-bit min.
            const __m128i top = _mm_set1_epi16(static_cast<short>(maximum));
            return _mm_sub_epi16(samples, _mm_subs_epu16(samples, top));
#else
            static_cast<void>(maximum);  // only the SSE2 path has vectors
            return samples;
#endif
        });
}

void copyClampedInParallel(void* destination, const void* source, std::size_t bytes,
                           std::uint16_t maximum) noexcept {
    copySlicesInParallel(static_cast<std::uint8_t*>(destination), static_cast<const std::uint8_t*>(source), bytes,
                         sizeof(std::uint16_t), [maximum](std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
                             copyClamped(to, from, n, maximum);
                         });
}

}  // namespace kovira
