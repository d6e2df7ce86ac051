// The two retouch styles as the app names them: the word after "--silent" and
// the byte it reports after kStatusApplied. The real app relies on both.
#pragma once

namespace kovira {

struct AppStyle {
    const char* word;
    char styleByte;
};

inline constexpr AppStyle kFashionStyle{"fashion", 'f'};
inline constexpr AppStyle kNaturalStyle{"natural", 'n'};

}  // namespace kovira
