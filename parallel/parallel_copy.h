// The image's copies into the exchange segment and back, spread over several
// threads. It is still one copy: each byte is moved once, by one thread.
#pragma once

#include <cstddef>

namespace kovira {

// Copies below this size stay on the calling thread.
inline constexpr std::size_t kParallelCopyThreshold = std::size_t{2} << 20;

// Like memcpy; the ranges must not overlap.
void copyInParallel(void* destination, const void* source, std::size_t bytes) noexcept;

// Like memmove: ranges that overlap are moved by memmove on the calling thread.
void moveInParallel(void* destination, const void* source, std::size_t bytes) noexcept;

}  // namespace kovira
