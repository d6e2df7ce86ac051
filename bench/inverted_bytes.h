// The work both benchmark apps do on the image: read and rewrite every byte
// once, each byte b becoming 255 - b.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kovira::bench {

// Eight bytes a step: byte by byte, the compiler keeps one load and one store
// per byte, as it must assume the bytes may alias anything.
inline void invertBytes(std::uint8_t* bytes, std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + sizeof(std::uint64_t) <= count; i += sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        word = ~word;
        std::memcpy(bytes + i, &word, sizeof word);
    }
    for (; i < count; ++i) {
        bytes[i] = static_cast<std::uint8_t>(~bytes[i]);
    }
}

}  // namespace kovira::bench
