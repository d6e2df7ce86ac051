// Interleaved samples to working colours and back when a sample is as wide as
// a component (8-bit samples with Color8, 16-bit samples with Color16): whole
// words move instead of one sample at a time. Placement is unpackRow's: four
// planes fill components 0 to 3; three fill 1 to 3 and set component 0 to 0.
// Nothing outside the row's `count` pixels is read or written.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "exchange/wide_row_shuffles.h"

namespace kovira {

namespace sameWidth {

using Word = std::uint64_t;

template <typename Value>
inline constexpr bool kWordsWork = std::endian::native == std::endian::little &&
                                   (std::is_same_v<Value, std::uint8_t> || std::is_same_v<Value, std::uint16_t>);

// Three words of samples are a whole number of pixels: 8 of 8-bit samples, 4 of 16-bit ones.
// They fill four words of colours.
template <typename Value>
inline constexpr int kGroupPixels = 24 / (3 * static_cast<int>(sizeof(Value)));

// A word (or, for the shuffles, a vector) from any address.
template <typename Value = Word>
inline Value load(const void* from) noexcept {
    Value value;
    std::memcpy(&value, from, sizeof value);
    return value;
}

template <typename Value>
inline void store(void* to, Value value) noexcept {
    std::memcpy(to, &value, sizeof value);
}

// Three words of samples split into four 48-bit pieces, each two 8-bit pixels or one 16-bit pixel.
constexpr Word kPiece = 0xFFFFFFFFFFFFu;
struct Pieces {
    Word first, second, third, fourth;
};

// Spelt out piece by piece, without arrays or inner loops, so that -O2 keeps it all in registers.
inline Pieces splitPieces(const std::uint8_t* samples) noexcept {
    const Word a = load(samples);
    const Word b = load(samples + 8);
    const Word c = load(samples + 16);
    return {a & kPiece, ((a >> 48) | (b << 16)) & kPiece, ((b >> 32) | (c << 32)) & kPiece, c >> 16};
}

inline void storePieces(std::uint8_t* samples, Word first, Word second, Word third, Word fourth) noexcept {
    store(samples, first | (second << 48));
    store(samples + 8, (second >> 16) | (third << 32));
    store(samples + 16, (third >> 32) | (fourth << 16));
}

// An 8-bit colour is 32 bits with component 0 in its low byte; a word holds two.
constexpr Word kFirst8 = 0x00000000FFFFFF00u;
constexpr Word kSecond8 = 0xFFFFFF0000000000u;

inline void unpackPair(std::uint8_t (*colours)[4], Word piece) noexcept {
    store(colours, ((piece << 8) & kFirst8) | ((piece << 16) & kSecond8));
}

inline Word packPair(const std::uint8_t (*colours)[4]) noexcept {
    const Word pair = load(colours);
    return ((pair >> 8) & 0xFFFFFFu) | ((pair >> 16) & 0xFFFFFF000000u);
}

inline void unpackGroup(std::uint8_t (*row)[4], const std::uint8_t* source) noexcept {
    const Pieces pieces = splitPieces(source);
    unpackPair(row, pieces.first);
    unpackPair(row + 2, pieces.second);
    unpackPair(row + 4, pieces.third);
    unpackPair(row + 6, pieces.fourth);
}

#if defined(__GNUC__)
// GCC and clang: two words side by side in one vector register (SSE2 on x86-64, NEON on arm64).
inline constexpr bool kVectorsWork = true;
using WordPair = Word __attribute__((vector_size(16)));

// Four 8-bit pixels: the words at 0 and 6 hold two pixels each in their low six bytes. The word
// at 6 reaches two bytes into the pixel after the four, so that pixel must exist.
inline void unpackQuad(std::uint8_t (*row)[4], const std::uint8_t* source) noexcept {
    constexpr WordPair kFirst = {kFirst8, kFirst8};
    constexpr WordPair kSecond = {kSecond8, kSecond8};
    const WordPair samples = {load(source), load(source + 6)};
    const WordPair colours = ((samples << 8) & kFirst) | ((samples << 16) & kSecond);
    std::memcpy(row, &colours, sizeof colours);
}
#else
inline constexpr bool kVectorsWork = false;
#endif

// Byte shuffles: one instruction moves four 8-bit pixels or two 16-bit ones
// between samples and colours (SSSE3's pshufb on x86-64, NEON's tbl on arm64).
// A default x86-64 build may not assume SSSE3, so there the shuffling loops are
// compiled for it apart and taken only where the processor has it.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__aarch64__))
inline constexpr bool kShufflesWork = true;
using Bytes = std::uint8_t __attribute__((vector_size(16)));
#if defined(__x86_64__) && !defined(__SSSE3__)
#define KOVIRA_SHUFFLE_TARGET __attribute__((target("ssse3")))
inline bool shufflesInHardware() noexcept {
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return supported;
}
#else
#define KOVIRA_SHUFFLE_TARGET
inline bool shufflesInHardware() noexcept {
    return true;
}
#endif

// One step moves the pixels of 12 bytes of samples, loading or storing 16.
struct UnpackStep {
    // Indices from 16 on take a zero: component 0 is set to 0, and the colours are never read.
    KOVIRA_SHUFFLE_TARGET static void step(std::uint8_t (*row)[4], const std::uint8_t* source, int pixel) noexcept {
        const Bytes samples = load<Bytes>(source + static_cast<std::size_t>(pixel) * 3);
        store(row + pixel,
                   __builtin_shufflevector(samples, Bytes{}, 16, 0, 1, 2, 16, 3, 4, 5, 16, 6, 7, 8, 16, 9, 10, 11));
    }
    KOVIRA_SHUFFLE_TARGET static void step(std::uint16_t (*row)[4], const std::uint8_t* source, int pixel) noexcept {
        const Bytes samples = load<Bytes>(source + static_cast<std::size_t>(pixel) * 6);
        store(row + pixel,
                   __builtin_shufflevector(samples, Bytes{}, 16, 16, 0, 1, 2, 3, 4, 5, 16, 16, 6, 7, 8, 9, 10, 11));
    }
};

struct PackStep {
    KOVIRA_SHUFFLE_TARGET static void step(std::uint8_t* destination, const std::uint8_t (*row)[4], int pixel) noexcept {
        const Bytes colours = load<Bytes>(row + pixel);
        store(destination + static_cast<std::size_t>(pixel) * 3,
                   __builtin_shufflevector(colours, colours, 1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, 0, 0, 0, 0));
    }
    KOVIRA_SHUFFLE_TARGET static void step(std::uint8_t* destination, const std::uint16_t (*row)[4], int pixel) noexcept {
        const Bytes colours = load<Bytes>(row + pixel);
        store(destination + static_cast<std::size_t>(pixel) * 6,
                   __builtin_shufflevector(colours, colours, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15, 0, 0, 0, 0));
    }
};

// Steps run only while the row holds 16 more bytes of samples; the caller
// finishes the row. Four steps a turn while there are four, for fewer loop
// branches. The step is a static member, so that it is inlined under the
// same target. Returns the pixels done.
template <typename Move, typename Value, typename To, typename From>
KOVIRA_SHUFFLE_TARGET inline int shuffleRow(To to, From from, int count) noexcept {
    constexpr int kSampleBytes = 3 * sizeof(Value);
    constexpr int kStepPixels = 12 / kSampleBytes;
    int pixel = 0;
    for (; (count - pixel) * kSampleBytes >= 16 + 36; pixel += 4 * kStepPixels) {
        Move::step(to, from, pixel);
        Move::step(to, from, pixel + kStepPixels);
        Move::step(to, from, pixel + 2 * kStepPixels);
        Move::step(to, from, pixel + 3 * kStepPixels);
    }
    for (; (count - pixel) * kSampleBytes >= 16; pixel += kStepPixels) {
        Move::step(to, from, pixel);
    }
    return pixel;
}
#undef KOVIRA_SHUFFLE_TARGET
#else
inline constexpr bool kShufflesWork = false;
#endif

// A 16-bit colour is 64 bits with component 0 in its low 16 bits.
inline void unpackGroup(std::uint16_t (*row)[4], const std::uint8_t* source) noexcept {
    const Pieces pieces = splitPieces(source);
    store(row[0], pieces.first << 16);
    store(row[1], pieces.second << 16);
    store(row[2], pieces.third << 16);
    store(row[3], pieces.fourth << 16);
}

inline void packGroup(std::uint8_t* destination, const std::uint8_t (*row)[4]) noexcept {
    storePieces(destination, packPair(row), packPair(row + 2), packPair(row + 4), packPair(row + 6));
}

inline void packGroup(std::uint8_t* destination, const std::uint16_t (*row)[4]) noexcept {
    storePieces(destination, load(row[0]) >> 16, load(row[1]) >> 16, load(row[2]) >> 16, load(row[3]) >> 16);
}

}  // namespace sameWidth

// Vectors picks the vector moves and shuffles where the compiler has them; tests also run the plain words.
template <int Planes, typename Value, bool Vectors = sameWidth::kVectorsWork>
void unpackSameWidth(Value (*row)[4], const std::uint8_t* source, int count) noexcept {
    static_assert(Planes == 3 || Planes == 4);
    if (count <= 0) {
        return;
    }
    if constexpr (Planes == 4) {
        std::memcpy(row, source, static_cast<std::size_t>(count) * sizeof(Value[4]));
    } else {
        constexpr std::size_t kSampleBytes = 3 * sizeof(Value);
        int pixel = 0;
        if constexpr (sameWidth::kWordsWork<Value>) {
            // Whole groups only: the pixels after the last one go one at a time.
            if constexpr (Vectors && sameWidth::kShufflesWork) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__aarch64__))
#if defined(KOVIRA_HAVE_WIDE_ROW_SHUFFLES)
                if (wideShuffles::inHardware()) {
                    pixel = wideShuffles::unpackRow(row, source, count);
                }
#endif
                if (sameWidth::shufflesInHardware()) {
                    pixel += sameWidth::shuffleRow<sameWidth::UnpackStep, Value>(
                        row + pixel, source + static_cast<std::size_t>(pixel) * kSampleBytes, count - pixel);
                }
#endif
            }
            if constexpr (Vectors && std::is_same_v<Value, std::uint8_t>) {
#if defined(__GNUC__)
                for (; count - pixel > 4; pixel += 4) {
                    sameWidth::unpackQuad(row + pixel, source + static_cast<std::size_t>(pixel) * kSampleBytes);
                }
#endif
            }
            constexpr int kGroup = sameWidth::kGroupPixels<Value>;
            for (; count - pixel >= kGroup; pixel += kGroup) {
                sameWidth::unpackGroup(row + pixel, source + static_cast<std::size_t>(pixel) * kSampleBytes);
            }
        }
        for (; pixel < count; ++pixel) {
            row[pixel][0] = 0;
            std::memcpy(&row[pixel][1], source + static_cast<std::size_t>(pixel) * kSampleBytes, kSampleBytes);
        }
    }
}

template <int Planes, typename Value, bool Vectors = sameWidth::kVectorsWork>
void packSameWidth(std::uint8_t* destination, const Value (*row)[4], int count) noexcept {
    static_assert(Planes == 3 || Planes == 4);
    if (count <= 0) {
        return;
    }
    if constexpr (Planes == 4) {
        std::memcpy(destination, row, static_cast<std::size_t>(count) * sizeof(Value[4]));
    } else {
        constexpr std::size_t kSampleBytes = 3 * sizeof(Value);
        int pixel = 0;
        if constexpr (sameWidth::kWordsWork<Value>) {
            if constexpr (Vectors && sameWidth::kShufflesWork) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__aarch64__))
#if defined(KOVIRA_HAVE_WIDE_ROW_SHUFFLES)
                if (wideShuffles::inHardware()) {
                    pixel = wideShuffles::packRow(destination, row, count);
                }
#endif
                if (sameWidth::shufflesInHardware()) {
                    pixel += sameWidth::shuffleRow<sameWidth::PackStep, Value>(
                        destination + static_cast<std::size_t>(pixel) * kSampleBytes, row + pixel, count - pixel);
                }
#endif
            }
            constexpr int kGroup = sameWidth::kGroupPixels<Value>;
            for (; count - pixel >= kGroup; pixel += kGroup) {
                sameWidth::packGroup(destination + static_cast<std::size_t>(pixel) * kSampleBytes, row + pixel);
            }
        }
        for (; pixel < count; ++pixel) {
            std::memcpy(destination + static_cast<std::size_t>(pixel) * kSampleBytes, &row[pixel][1], kSampleBytes);
        }
    }
}

}  // namespace kovira
