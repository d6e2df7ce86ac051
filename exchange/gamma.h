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

// Rewrites, in place and on all cores, every float that lies wholly within the range.
void gammaEncode(std::uint8_t* bytes, std::size_t byteCount) noexcept;

// Decodes every float that lies wholly within `from` into the same place of
// `to` (the same range, or one that does not overlap it). A decoded value
// that is not a finite number (the power of a negative value, an overflow, a
// NaN or an infinity from the app) arrives as 0: the host's document never
// gets one. A trailing piece shorter than a float is copied as it is. On the
// calling thread; the OnCores form shares the floats out over the cores.
void gammaDecode(std::uint8_t* to, const std::uint8_t* from, std::size_t byteCount) noexcept;
void gammaDecodeOnCores(std::uint8_t* to, const std::uint8_t* from, std::size_t byteCount) noexcept;

}  // namespace kovira
