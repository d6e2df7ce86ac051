// The one filter parameter: the retouch style the user chose in the app.
#pragma once

#include <cstdint>

#include "hostapi/host_interface.h"
#include "protocol/app_style.h"

namespace kovira {

// A four-character code; 0 when no style is recorded.
using RetouchStyle = std::uint32_t;

inline constexpr RetouchStyle kRetouchStyleNone = 0;
inline constexpr RetouchStyle kRetouchStyleFashion = fourCharCode(kFashionStyle.code);
inline constexpr RetouchStyle kRetouchStyleNatural = fourCharCode(kNaturalStyle.code);

// The descriptor entry the style is recorded under.
inline constexpr DescriptorKeyID kRetouchStyleKey = fourCharCode(kStyleKey);
inline constexpr DescriptorTypeID kRetouchStyleType = fourCharCode(kStyleType);

// Null for a code the app has no word for (0 included).
constexpr const char* retouchStyleWord(RetouchStyle style) {
    for (const AppStyle& appStyle : kAppStyles) {
        if (fourCharCode(appStyle.code) == style) {
            return appStyle.word;
        }
    }
    return nullptr;
}

// kRetouchStyleNone for a byte that names no style.
constexpr RetouchStyle retouchStyleFromByte(char styleByte) {
    for (const AppStyle& appStyle : kAppStyles) {
        if (appStyle.styleByte == styleByte) {
            return fourCharCode(appStyle.code);
        }
    }
    return kRetouchStyleNone;
}

}  // namespace kovira
