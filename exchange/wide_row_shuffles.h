// Three planes of samples to working colours and back, where the processor
// has AVX-512's byte permutes (VBMI), which take a step's bytes from anywhere
// in two registers and zero the rest. A step is three registers of samples
// and four of colours (64 8-bit pixels or 32 16-bit ones), every load and
// store a whole register: masked byte moves measured slower than the 16-byte
// shuffles of same_width_rows.h, which need several times the steps. x86-64
// only; elsewhere nothing is declared.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#define KOVIRA_HAVE_WIDE_ROW_SHUFFLES 1

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#define KOVIRA_WIDE_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))

namespace kovira::wideShuffles {

inline bool inHardware() noexcept {
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vbmi");
    }();
    return supported;
}

using Indices = std::array<std::uint8_t, 64>;

// Byte indices into a pair of 64-byte registers (64 on: the second) whose
// first byte is byte `base` of the step: where each byte of a register of
// colours comes from among the samples (component 0 is zeroed by the mask
// and takes 0), and each byte of a register of samples among the colours.
constexpr Indices colourIndices(int sampleBytes, int firstColour, int base) {
    Indices indices{};
    const int colourBytes = 4 * sampleBytes;
    for (int byte = 0; byte < 64; ++byte) {
        const int colour = firstColour + byte / colourBytes;
        const int component = byte % colourBytes / sampleBytes;
        indices[byte] = component == 0 ? 0
                                        : static_cast<std::uint8_t>(colour * 3 * sampleBytes +
                                                                    (component - 1) * sampleBytes +
                                                                    byte % sampleBytes - base);
    }
    return indices;
}

constexpr Indices sampleIndices(int sampleBytes, int firstByte, int base) {
    Indices indices{};
    const int pixelBytes = 3 * sampleBytes;
    for (int byte = 0; byte < 64; ++byte) {
        const int at = firstByte + byte;
        indices[byte] = static_cast<std::uint8_t>(at / pixelBytes * 4 * sampleBytes +
                                                  (at % pixelBytes / sampleBytes + 1) * sampleBytes +
                                                  at % sampleBytes - base);
    }
    return indices;
}

// A register of colours holds 64 / (4 × sample bytes) of them; the first two
// come from samples 0 to 127 of the step, the last two from 64 to 191.
template <typename Value>
struct Step {
    static constexpr int kSampleBytes = sizeof(Value);
    static constexpr int kColoursPerRegister = 16 / kSampleBytes;
    static constexpr int kPixels = 4 * kColoursPerRegister;
    static constexpr std::array<Indices, 4> kColours = {
        colourIndices(kSampleBytes, 0, 0), colourIndices(kSampleBytes, kColoursPerRegister, 0),
        colourIndices(kSampleBytes, 2 * kColoursPerRegister, 64),
        colourIndices(kSampleBytes, 3 * kColoursPerRegister, 64)};
    static constexpr std::array<Indices, 3> kSamples = {sampleIndices(kSampleBytes, 0, 0),
                                                        sampleIndices(kSampleBytes, 64, 64),
                                                        sampleIndices(kSampleBytes, 128, 128)};
    // The bytes of components 1 to 3; component 0 is set to 0.
    static constexpr __mmask64 kColourBytes = kSampleBytes == 1 ? 0xEEEEEEEEEEEEEEEEull : 0xFCFCFCFCFCFCFCFCull;
};

// Each returns the pixels done; the caller finishes the row.
template <typename Value>
KOVIRA_WIDE_TARGET inline int unpackRow(Value (*row)[4], const std::uint8_t* source, int count) noexcept {
    using S = Step<Value>;
    const __m512i first = _mm512_loadu_si512(S::kColours[0].data());
    const __m512i second = _mm512_loadu_si512(S::kColours[1].data());
    const __m512i third = _mm512_loadu_si512(S::kColours[2].data());
    const __m512i fourth = _mm512_loadu_si512(S::kColours[3].data());
    int pixel = 0;
    for (; count - pixel >= S::kPixels; pixel += S::kPixels) {
        const std::uint8_t* samples = source + static_cast<std::size_t>(pixel) * 3 * S::kSampleBytes;
        const __m512i a = _mm512_loadu_si512(samples);
        const __m512i b = _mm512_loadu_si512(samples + 64);
        const __m512i c = _mm512_loadu_si512(samples + 128);
        Value(*colours)[4] = row + pixel;
        constexpr int kStride = S::kColoursPerRegister;
        _mm512_storeu_si512(colours, _mm512_maskz_permutex2var_epi8(S::kColourBytes, a, first, b));
        _mm512_storeu_si512(colours + kStride, _mm512_maskz_permutex2var_epi8(S::kColourBytes, a, second, b));
        _mm512_storeu_si512(colours + 2 * kStride, _mm512_maskz_permutex2var_epi8(S::kColourBytes, b, third, c));
        _mm512_storeu_si512(colours + 3 * kStride, _mm512_maskz_permutex2var_epi8(S::kColourBytes, b, fourth, c));
    }
    return pixel;
}

template <typename Value>
KOVIRA_WIDE_TARGET inline int packRow(std::uint8_t* destination, const Value (*row)[4], int count) noexcept {
    using S = Step<Value>;
    const __m512i first = _mm512_loadu_si512(S::kSamples[0].data());
    const __m512i second = _mm512_loadu_si512(S::kSamples[1].data());
    const __m512i third = _mm512_loadu_si512(S::kSamples[2].data());
    int pixel = 0;
    for (; count - pixel >= S::kPixels; pixel += S::kPixels) {
        constexpr int kStride = S::kColoursPerRegister;
        const __m512i a = _mm512_loadu_si512(row + pixel);
        const __m512i b = _mm512_loadu_si512(row + pixel + kStride);
        const __m512i c = _mm512_loadu_si512(row + pixel + 2 * kStride);
        const __m512i d = _mm512_loadu_si512(row + pixel + 3 * kStride);
        std::uint8_t* samples = destination + static_cast<std::size_t>(pixel) * 3 * S::kSampleBytes;
        _mm512_storeu_si512(samples, _mm512_permutex2var_epi8(a, first, b));
        _mm512_storeu_si512(samples + 64, _mm512_permutex2var_epi8(b, second, c));
        _mm512_storeu_si512(samples + 128, _mm512_permutex2var_epi8(c, third, d));
    }
    return pixel;
}

}  // namespace kovira::wideShuffles

#undef KOVIRA_WIDE_TARGET
#endif
