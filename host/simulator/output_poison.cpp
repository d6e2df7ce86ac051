// The poison pattern: one table, each row a shifted window of it, so that a
// row is written and checked with block copies and compares.
#include "host/simulator/output_poison.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kovira::host {

namespace {

// Prime, so that rows shifted by kRowShift repeat only after kPeriod rows.
constexpr std::size_t kPeriod = 4093;
constexpr std::size_t kRowShift = 1021;

// Two periods back to back: any window of kPeriod bytes is contiguous.
const std::array<std::uint8_t, 2 * kPeriod>& table() {
    static const auto bytes = [] {
        std::array<std::uint8_t, 2 * kPeriod> result{};
        for (std::size_t index = 0; index < kPeriod; ++index) {
            const auto mixed = static_cast<std::uint32_t>(index * 0x85EBCA77u + 0x5BD1E995u);
            result[index] = result[index + kPeriod] = static_cast<std::uint8_t>((mixed ^ (mixed >> 15)) >> 7);
        }
        return result;
    }();
    return bytes;
}

// Calls `piece(at, pattern, size)` for consecutive pieces of [first, last) of row `row`.
template <typename Piece>
bool forEachPiece(std::size_t row, std::size_t first, std::size_t last, Piece piece) {
    const std::uint8_t* pattern = table().data();
    std::size_t at = first;
    while (at < last) {
        const std::size_t phase = (at + row * kRowShift) % kPeriod;
        const std::size_t size = std::min(last - at, kPeriod);
        if (!piece(at, pattern + phase, size)) {
            return false;
        }
        at += size;
    }
    return true;
}

}  // namespace

void fillPoisonRow(std::uint8_t* to, std::size_t row, std::size_t length) noexcept {
    forEachPiece(row, 0, length, [to](std::size_t at, const std::uint8_t* pattern, std::size_t size) {
        std::memcpy(to + at, pattern, size);
        return true;
    });
}

bool isPoisonRow(const std::uint8_t* bytes, std::size_t row, std::size_t first, std::size_t last) noexcept {
    return forEachPiece(row, first, last, [bytes](std::size_t at, const std::uint8_t* pattern, std::size_t size) {
        return std::memcmp(bytes + at, pattern, size) == 0;
    });
}

}  // namespace kovira::host
