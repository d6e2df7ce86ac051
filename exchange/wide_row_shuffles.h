// Three planes of samples to working colours and back, where the processor
// has AVX-512's byte permutes (VBMI), which take a step's bytes from anywhere
// in two registers and zero the rest: sixteen 16-bit pixels a step, or
// sixty-four 8-bit pixels with whole-register moves only (masked byte stores
// measured slower than the 16-byte shuffles of same_width_rows.h). Those
// shuffles need several times the steps. x86-64 only; elsewhere nothing is
// declared.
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

constexpr int kStepPixels = 16;

// Byte indices into two 64-byte registers (64 on: the second): where each
// byte of a colour comes from among the samples, and each byte of the samples
// among the colours. A byte that does not matter takes 0.
constexpr std::array<std::uint8_t, 64> colourIndices(int sampleBytes, int firstColour) {
    std::array<std::uint8_t, 64> indices{};
    const int colourBytes = 4 * sampleBytes;
    for (int byte = 0; byte < 64; ++byte) {
        const int colour = firstColour + byte / colourBytes;
        const int component = byte % colourBytes / sampleBytes;
        indices[byte] = component == 0 ? 0
                                        : static_cast<std::uint8_t>(colour * 3 * sampleBytes +
                                                                    (component - 1) * sampleBytes + byte % sampleBytes);
    }
    return indices;
}

constexpr std::array<std::uint8_t, 64> sampleIndices(int sampleBytes, int firstByte) {
    std::array<std::uint8_t, 64> indices{};
    const int pixelBytes = 3 * sampleBytes;
    for (int byte = 0; byte < 64; ++byte) {
        const int at = firstByte + byte;
        indices[byte] = at >= kStepPixels * pixelBytes
                            ? 0
                            : static_cast<std::uint8_t>(at / pixelBytes * 4 * sampleBytes +
                                                        (at % pixelBytes / sampleBytes + 1) * sampleBytes +
                                                        at % sampleBytes);
    }
    return indices;
}

// The same for 8-bit samples, 64 pixels a step: three registers of samples
// and four of colours. `base` is the first byte of the register pair a
// permute takes from.
constexpr std::array<std::uint8_t, 64> colourIndices8(int firstColour, int base) {
    std::array<std::uint8_t, 64> indices{};
    for (int byte = 0; byte < 64; ++byte) {
        const int colour = firstColour + byte / 4;
        const int component = byte % 4;
        indices[byte] = component == 0 ? 0 : static_cast<std::uint8_t>(colour * 3 + component - 1 - base);
    }
    return indices;
}

constexpr std::array<std::uint8_t, 64> sampleIndices8(int firstByte, int base) {
    std::array<std::uint8_t, 64> indices{};
    for (int byte = 0; byte < 64; ++byte) {
        const int at = firstByte + byte;
        indices[byte] = static_cast<std::uint8_t>(at / 3 * 4 + at % 3 + 1 - base);
    }
    return indices;
}

inline constexpr std::array<std::uint8_t, 64> kFirstColours16 = colourIndices(2, 0);
inline constexpr std::array<std::uint8_t, 64> kLaterColours16 = colourIndices(2, 8);
inline constexpr std::array<std::uint8_t, 64> kFirstSamples16 = sampleIndices(2, 0);
inline constexpr std::array<std::uint8_t, 64> kLaterSamples16 = sampleIndices(2, 64);
// The bytes of components 1 to 3 of each 16-bit colour; component 0 is set to 0.
constexpr __mmask64 kColourBytes16 = 0xFCFCFCFCFCFCFCFCull;
constexpr __mmask64 kFirst32Bytes = 0xFFFFFFFFull;

inline constexpr std::array<std::array<std::uint8_t, 64>, 4> kColours8 = {
    colourIndices8(0, 0), colourIndices8(16, 0), colourIndices8(32, 64), colourIndices8(48, 64)};
inline constexpr std::array<std::array<std::uint8_t, 64>, 3> kSamples8 = {
    sampleIndices8(0, 0), sampleIndices8(64, 64), sampleIndices8(128, 128)};
// Components 1 to 3 of each 8-bit colour; component 0 is set to 0.
constexpr __mmask64 kColourBytes8 = 0xEEEEEEEEEEEEEEEEull;
constexpr int kStepPixels8 = 64;

// Returns the pixels done; the caller finishes the row. A masked load or
// store never touches a byte past the step's own.
KOVIRA_WIDE_TARGET inline int unpackRow(std::uint16_t (*row)[4], const std::uint8_t* source, int count) noexcept {
    const __m512i first = _mm512_loadu_si512(kFirstColours16.data());
    const __m512i later = _mm512_loadu_si512(kLaterColours16.data());
    int pixel = 0;
    for (; count - pixel >= kStepPixels; pixel += kStepPixels) {
        const std::uint8_t* samples = source + static_cast<std::size_t>(pixel) * 6;
        const __m512i low = _mm512_loadu_si512(samples);
        const __m512i high = _mm512_maskz_loadu_epi8(kFirst32Bytes, samples + 64);
        _mm512_storeu_si512(row + pixel, _mm512_maskz_permutex2var_epi8(kColourBytes16, low, first, high));
        _mm512_storeu_si512(row + pixel + 8, _mm512_maskz_permutex2var_epi8(kColourBytes16, low, later, high));
    }
    return pixel;
}

KOVIRA_WIDE_TARGET inline int packRow(std::uint8_t* destination, const std::uint16_t (*row)[4], int count) noexcept {
    const __m512i first = _mm512_loadu_si512(kFirstSamples16.data());
    const __m512i later = _mm512_loadu_si512(kLaterSamples16.data());
    int pixel = 0;
    for (; count - pixel >= kStepPixels; pixel += kStepPixels) {
        const __m512i low = _mm512_loadu_si512(row + pixel);
        const __m512i high = _mm512_loadu_si512(row + pixel + 8);
        std::uint8_t* samples = destination + static_cast<std::size_t>(pixel) * 6;
        _mm512_storeu_si512(samples, _mm512_permutex2var_epi8(low, first, high));
        _mm512_mask_storeu_epi8(samples + 64, kFirst32Bytes, _mm512_permutex2var_epi8(low, later, high));
    }
    return pixel;
}

KOVIRA_WIDE_TARGET inline int unpackRow(std::uint8_t (*row)[4], const std::uint8_t* source, int count) noexcept {
    const __m512i first = _mm512_loadu_si512(kColours8[0].data());
    const __m512i second = _mm512_loadu_si512(kColours8[1].data());
    const __m512i third = _mm512_loadu_si512(kColours8[2].data());
    const __m512i fourth = _mm512_loadu_si512(kColours8[3].data());
    int pixel = 0;
    for (; count - pixel >= kStepPixels8; pixel += kStepPixels8) {
        const std::uint8_t* samples = source + static_cast<std::size_t>(pixel) * 3;
        const __m512i a = _mm512_loadu_si512(samples);
        const __m512i b = _mm512_loadu_si512(samples + 64);
        const __m512i c = _mm512_loadu_si512(samples + 128);
        std::uint8_t(*colours)[4] = row + pixel;
        _mm512_storeu_si512(colours, _mm512_maskz_permutex2var_epi8(kColourBytes8, a, first, b));
        _mm512_storeu_si512(colours + 16, _mm512_maskz_permutex2var_epi8(kColourBytes8, a, second, b));
        _mm512_storeu_si512(colours + 32, _mm512_maskz_permutex2var_epi8(kColourBytes8, b, third, c));
        _mm512_storeu_si512(colours + 48, _mm512_maskz_permutex2var_epi8(kColourBytes8, b, fourth, c));
    }
    return pixel;
}

KOVIRA_WIDE_TARGET inline int packRow(std::uint8_t* destination, const std::uint8_t (*row)[4], int count) noexcept {
    const __m512i first = _mm512_loadu_si512(kSamples8[0].data());
    const __m512i second = _mm512_loadu_si512(kSamples8[1].data());
    const __m512i third = _mm512_loadu_si512(kSamples8[2].data());
    int pixel = 0;
    for (; count - pixel >= kStepPixels8; pixel += kStepPixels8) {
        const __m512i a = _mm512_loadu_si512(row + pixel);
        const __m512i b = _mm512_loadu_si512(row + pixel + 16);
        const __m512i c = _mm512_loadu_si512(row + pixel + 32);
        const __m512i d = _mm512_loadu_si512(row + pixel + 48);
        std::uint8_t* samples = destination + static_cast<std::size_t>(pixel) * 3;
        _mm512_storeu_si512(samples, _mm512_permutex2var_epi8(a, first, b));
        _mm512_storeu_si512(samples + 64, _mm512_permutex2var_epi8(b, second, c));
        _mm512_storeu_si512(samples + 128, _mm512_permutex2var_epi8(c, third, d));
    }
    return pixel;
}

}  // namespace kovira::wideShuffles

#undef KOVIRA_WIDE_TARGET
#endif
