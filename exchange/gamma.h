// The gamma steps of 32-bit documents: the host's linear floats are handed out
// gamma-encoded and decoded again on the way back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kovira {

inline constexpr float kGammaEncodeExponent = 1.0f / 2.2f;
inline constexpr float kGammaDecodeExponent = 2.2f;
// Fewer floats a thread than this are not worth a thread.
inline constexpr std::size_t kGammaFloatsPerThread = 65536;

// Rewrite, in place, every float that lies wholly within the range.
void gammaEncode(std::uint8_t* bytes, std::size_t byteCount) noexcept;
void gammaDecode(std::uint8_t* bytes, std::size_t byteCount) noexcept;

}  // namespace kovira
