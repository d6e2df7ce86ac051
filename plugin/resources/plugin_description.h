// What the host is told about the filter before it loads the code: menu
// entry, entry points, filter cases, limits and the terminology of the one
// recorded parameter. The resource generator writes both forms from this.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "kovira/build_config.h"

namespace kovira::resources {

// Four characters, first in the most significant byte.
using FourChar = std::string_view;

// What the host does with the pixels around the filter's own work in one filter case.
struct FilterCase {
    std::uint8_t inputHandling;   // 0 cannot filter, 1 straight data
    std::uint8_t outputHandling;  // same codes
    bool dontCopySourceToDestination;
    bool worksWithBlankData;
    bool filtersLayerMasks;
    bool writesOutsideSelection;
};

struct Enumerator {
    std::string_view name;
    FourChar id;
};

struct PluginDescription {
    FourChar kind;
    std::uint16_t interfaceMajor;
    std::uint16_t interfaceMinor;
    std::string_view name;
    std::string_view category;
    std::string_view entryPointIntel64;
    std::string_view entryPointArm64;
    // flat, flat with selection, floating selection, editable transparency,
    // editable transparency with selection, protected transparency, protected with selection
    std::array<FilterCase, 7> filterCases;
    std::int32_t maxHeight;
    std::int32_t maxWidth;
    std::int16_t piplResourceId;
    // Terminology of the event the host records.
    FourChar classId;
    FourChar eventId;
    std::int16_t terminologyResourceId;
    std::string_view scope;
    std::string_view eventName;
    std::string_view parameterName;
    FourChar parameterKey;
    FourChar enumerationType;
    std::array<Enumerator, 2> styles;
};

// The plug-in reads the colour planes of the filter rectangle and writes all
// of outRect, so the host need not copy the source first; it never touches the
// transparency or a layer mask, and leaves the selection's edge to the host.
inline constexpr FilterCase kStraightColourPlanes{1, 1, true, false, false, false};

inline constexpr PluginDescription kPluginDescription{
    .kind = "8BFM",
    .interfaceMajor = 4,
    .interfaceMinor = 0,
    .name = "Kovira Retouch...",
    .category = "Kovira",
    .entryPointIntel64 = "PluginMain",
    .entryPointArm64 = "PluginMain",
    .filterCases = {kStraightColourPlanes, kStraightColourPlanes, kStraightColourPlanes,
                    kStraightColourPlanes, kStraightColourPlanes, kStraightColourPlanes,
                    kStraightColourPlanes},
    // The FilterRecord's rectangles are 16-bit.
    .maxHeight = 32767,
    .maxWidth = 32767,
    .piplResourceId = 16000,
    .classId = "KvRt",
    .eventId = "KvRt",
    .terminologyResourceId = 16000,
    .scope = kBundleIdentifier,
    .eventName = "Kovira Retouch",
    .parameterName = "style",
    .parameterKey = "styL",
    .enumerationType = "KvSt",
    .styles = {{{"natural", "KVRn"}, {"fashion", "KVRf"}}},
};

}  // namespace kovira::resources
