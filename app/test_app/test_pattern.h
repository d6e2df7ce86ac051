// The byte pattern the test app writes and checks, shared with the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kovira::app {

// Not periodic over short rows, so that a shifted or truncated copy shows.
inline std::uint8_t testPatternByte(std::uint32_t seed, std::size_t index) {
    return static_cast<std::uint8_t>((index * 131u + (index >> 8) + seed * 7u + 1u) & 0xFFu);
}

inline void fillTestPattern(std::span<std::uint8_t> bytes, std::uint32_t seed) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = testPatternByte(seed, i);
    }
}

// Index of the first byte that differs from the pattern, or bytes.size().
inline std::size_t firstTestPatternMismatch(std::span<const std::uint8_t> bytes, std::uint32_t seed) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != testPatternByte(seed, i)) {
            return i;
        }
    }
    return bytes.size();
}

}  // namespace kovira::app
