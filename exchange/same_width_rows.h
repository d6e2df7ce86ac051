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

template <typename Value>
using PixelWord = std::conditional_t<sizeof(Value) == 1, std::uint32_t, std::uint64_t>;

template <typename Value>
inline constexpr bool kWordsWork = std::endian::native == std::endian::little &&
                                   (std::is_same_v<Value, std::uint8_t> || std::is_same_v<Value, std::uint16_t>);

}  // namespace sameWidth

template <int Planes, typename Value>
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
            using Word = sameWidth::PixelWord<Value>;
            constexpr int kShift = 8 * sizeof(Value);
            constexpr Word kComponent0 = (Word{1} << kShift) - 1;
            // One word of samples reaches into the next pixel, so the last pixel goes one sample at a time.
            for (; pixel + 1 < count; ++pixel) {
                Word samples;
                Word colour;
                std::memcpy(&samples, source + static_cast<std::size_t>(pixel) * kSampleBytes, sizeof samples);
                std::memcpy(&colour, row[pixel], sizeof colour);
                colour = (colour & kComponent0) | (samples << kShift);
                std::memcpy(row[pixel], &colour, sizeof colour);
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
            using Word = sameWidth::PixelWord<Value>;
            constexpr int kShift = 8 * sizeof(Value);
            // Each word's top sample spills into the next pixel's first, which that pixel then
            // overwrites; the last pixel goes one sample at a time so nothing passes the row's end.
            for (; pixel + 1 < count; ++pixel) {
                Word colour;
                std::memcpy(&colour, row[pixel], sizeof colour);
                colour >>= kShift;
                std::memcpy(destination + static_cast<std::size_t>(pixel) * kSampleBytes, &colour, sizeof colour);
            }
        }
        for (; pixel < count; ++pixel) {
            std::memcpy(destination + static_cast<std::size_t>(pixel) * kSampleBytes, &row[pixel][1], kSampleBytes);
        }
    }
}

}  // namespace kovira
