// The one filter parameter: the retouch style the user chose in the app.
#pragma once

#include <cstdint>

#include "plugin/host_interface.h"

namespace kovira {

// A four-character code; 0 when no style is recorded.
using RetouchStyle = std::uint32_t;

inline constexpr RetouchStyle kRetouchStyleNone = 0;
inline constexpr RetouchStyle kRetouchStyleFashion = fourCharCode("KVRf");
inline constexpr RetouchStyle kRetouchStyleNatural = fourCharCode("KVRn");

// The descriptor entry the style is recorded under.
inline constexpr DescriptorKeyID kRetouchStyleKey = fourCharCode("styL");
inline constexpr DescriptorTypeID kRetouchStyleType = fourCharCode("KvSt");

// What the app understands: the word it takes after "--silent" and the byte
// it reports after a successful run. The app relies on both as they are.
struct RetouchStyleEntry {
    RetouchStyle code;
    const char* word;
    char styleByte;
};

inline constexpr RetouchStyleEntry kRetouchStyles[] = {
    {kRetouchStyleFashion, "fashion", 'f'},
    {kRetouchStyleNatural, "natural", 'n'},
};

// Null for a code the app has no word for (0 included).
constexpr const char* retouchStyleWord(RetouchStyle style) {
    for (const RetouchStyleEntry& entry : kRetouchStyles) {
        if (entry.code == style) {
            return entry.word;
        }
    }
    return nullptr;
}

// kRetouchStyleNone for a byte that names no style.
constexpr RetouchStyle retouchStyleFromByte(char styleByte) {
    for (const RetouchStyleEntry& entry : kRetouchStyles) {
        if (entry.styleByte == styleByte) {
            return entry.code;
        }
    }
    return kRetouchStyleNone;
}

}  // namespace kovira
