// Interleaved samples to working colours and back when a sample is as wide as
// a component (8-bit samples with Color8, 16-bit samples with Color16): whole
// words move instead of one sample at a time. Placement is unpackRow's: four
// planes fill components 0 to 3; three fill 1 to 3 and leave component 0 as it
// was. Nothing outside the row's `count` pixels is read or written.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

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

inline Word load(const void* from) noexcept {
    Word word;
    std::memcpy(&word, from, sizeof word);
    return word;
}

inline void store(void* to, Word word) noexcept {
    std::memcpy(to, &word, sizeof word);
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
constexpr Word kKeep8 = 0x000000FF000000FFu;
constexpr Word kFirst8 = 0x00000000FFFFFF00u;
constexpr Word kSecond8 = 0xFFFFFF0000000000u;

inline void unpackPair(std::uint8_t (*colours)[4], Word piece) noexcept {
    store(colours, (load(colours) & kKeep8) | ((piece << 8) & kFirst8) | ((piece << 16) & kSecond8));
}

inline Word packPair(const std::uint8_t (*colours)[4]) noexcept {
    const Word pair = load(colours);
    return ((pair >> 8) & 0xFFFFFFu) | ((pair >> 16) & 0xFFFFFF000000u);
}

// A 16-bit colour is 64 bits with component 0 in its low 16 bits.
constexpr Word kKeep16 = 0xFFFFu;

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
    constexpr WordPair kKeep = {kKeep8, kKeep8};
    constexpr WordPair kFirst = {kFirst8, kFirst8};
    constexpr WordPair kSecond = {kSecond8, kSecond8};
    const WordPair samples = {load(source), load(source + 6)};
    WordPair colours;
    std::memcpy(&colours, row, sizeof colours);
    colours = (colours & kKeep) | ((samples << 8) & kFirst) | ((samples << 16) & kSecond);
    std::memcpy(row, &colours, sizeof colours);
}
#else
inline constexpr bool kVectorsWork = false;
#endif

inline void unpackGroup(std::uint16_t (*row)[4], const std::uint8_t* source) noexcept {
    const Pieces pieces = splitPieces(source);
    store(row[0], (load(row[0]) & kKeep16) | (pieces.first << 16));
    store(row[1], (load(row[1]) & kKeep16) | (pieces.second << 16));
    store(row[2], (load(row[2]) & kKeep16) | (pieces.third << 16));
    store(row[3], (load(row[3]) & kKeep16) | (pieces.fourth << 16));
}

inline void packGroup(std::uint8_t* destination, const std::uint8_t (*row)[4]) noexcept {
    storePieces(destination, packPair(row), packPair(row + 2), packPair(row + 4), packPair(row + 6));
}

inline void packGroup(std::uint8_t* destination, const std::uint16_t (*row)[4]) noexcept {
    storePieces(destination, load(row[0]) >> 16, load(row[1]) >> 16, load(row[2]) >> 16, load(row[3]) >> 16);
}

}  // namespace sameWidth

// Vectors picks the vector moves where the compiler has them; tests also run the plain words.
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
            std::memcpy(&row[pixel][1], source + static_cast<std::size_t>(pixel) * kSampleBytes, kSampleBytes);
        }
    }
}

template <int Planes, typename Value>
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
