// The first byte the app writes on its status channel.
#pragma once

namespace kovira {

inline constexpr char kStatusCancelled = '0';
inline constexpr char kStatusApplied = '1';

}  // namespace kovira
