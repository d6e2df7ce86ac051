// The two retouch styles, each spelt once for everyone who names them: the
// word the app takes after "--silent", the byte it reports after
// kStatusApplied, and the four-character code the host records it under, with
// the key and type of that record. The real app relies on the word and the byte.
#pragma once

namespace kovira {

struct AppStyle {
    const char* word;
    char styleByte;
    char code[5];
};

inline constexpr char kStyleKey[5] = "styL";
inline constexpr char kStyleType[5] = "KvSt";

inline constexpr AppStyle kNaturalStyle{"natural", 'n', "KVRn"};
inline constexpr AppStyle kFashionStyle{"fashion", 'f', "KVRf"};

// In the order the host lists them.
inline constexpr AppStyle kAppStyles[] = {kNaturalStyle, kFashionStyle};

}  // namespace kovira
