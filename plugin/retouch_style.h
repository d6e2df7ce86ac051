// The one filter parameter: the retouch style the user chose in the app.
#pragma once

#include <cstdint>

#include "hostapi/host_interface.h"
#include "protocol/app_style.h"

namespace kovira {

// A four-character code; 0 when no style is recorded.
using RetouchStyle = std::uint32_t;

inline constexpr RetouchStyle kRetouchStyleNone = 0;
inline constexpr RetouchStyle kRetouchStyleFashion = fourCharCode("KVRf");
inline constexpr RetouchStyle kRetouchStyleNatural = fourCharCode("KVRn");

// The descriptor entry the style is recorded under.
inline constexpr DescriptorKeyID kRetouchStyleKey = fourCharCode("styL");
inline constexpr DescriptorTypeID kRetouchStyleType = fourCharCode("KvSt");

// Each recorded code with the app's name for it.
struct RetouchStyleEntry {
    RetouchStyle code;
    AppStyle appStyle;
};

inline constexpr RetouchStyleEntry kRetouchStyles[] = {
    {kRetouchStyleFashion, kFashionStyle},
    {kRetouchStyleNatural, kNaturalStyle},
};

// Null for a code the app has no word for (0 included).
constexpr const char* retouchStyleWord(RetouchStyle style) {
    for (const RetouchStyleEntry& entry : kRetouchStyles) {
        if (entry.code == style) {
            return entry.appStyle.word;
        }
    }
    return nullptr;
}

// kRetouchStyleNone for a byte that names no style.
constexpr RetouchStyle retouchStyleFromByte(char styleByte) {
    for (const RetouchStyleEntry& entry : kRetouchStyles) {
        if (entry.appStyle.styleByte == styleByte) {
            return entry.code;
        }
    }
    return kRetouchStyleNone;
}

}  // namespace kovira
