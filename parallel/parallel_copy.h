// The image's copies into the exchange segment and back, spread over several
// threads. It is still one copy: each byte is moved once, by one thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kovira {

// Copies below this size stay on the calling thread.
inline constexpr std::size_t kParallelCopyThreshold = std::size_t{2} << 20;

// Like memcpy; the ranges must not overlap.
void copyInParallel(void* destination, const void* source, std::size_t bytes) noexcept;

// Like memcpy over native unsigned 16-bit samples, each above `maximum`
// arriving as `maximum`, in the same pass, on the calling thread. A last odd
// byte is copied as it is.
void copyClamped(void* destination, const void* source, std::size_t bytes, std::uint16_t maximum) noexcept;

// Like copyInParallel over native unsigned 16-bit samples, each above `maximum`
// arriving as `maximum`, in the same pass. A last odd byte is copied as it is.
void copyClampedInParallel(void* destination, const void* source, std::size_t bytes,
                           std::uint16_t maximum) noexcept;

}  // namespace kovira
