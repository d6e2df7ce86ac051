// What the host is told about the filter before it loads the code: menu
// entry, entry points, filter cases, limits and the terminology of the one
// recorded parameter. The resource generator writes both forms from this.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "kovira/build_config.h"
#include "protocol/app_style.h"

namespace kovira::resources {

// Four characters, first in the most significant byte.
using FourChar = std::string_view;

// What the host does with the pixels before and after the filter's own work;
// the values are the resource's codes, the JSON's words are "In..."/"Out..." of the same names.
enum class Handling : std::uint8_t { cantFilter = 0, straightData = 1 };

// One filter case.
struct FilterCase {
    Handling inputHandling;
    Handling outputHandling;
    bool dontCopySourceToDestination;
    bool worksWithBlankData;
    bool filtersLayerMasks;
    bool writesOutsideSelection;
};

// The terminology's flag bits by name; each set names its bits, most significant first.
struct ReplyFlags {
    bool optional = false;
    bool listOfItems = false;
    bool enumerated = false;
    bool tightBindingFunction = false;
    bool nonVerbEvent = false;
};

struct DirectParameterFlags {
    bool optional = false;
    bool listOfItems = false;
    bool enumerated = false;
    bool changesState = false;
};

struct ParameterFlags {
    bool optional = false;
    bool listOfItems = false;
    bool enumerated = false;
    bool labeled = false;
    bool feminine = false;
    bool masculine = false;
    bool plural = false;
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
    // The filter may be applied to a smart object, as a smart filter.
    bool filterLayerSupport;
    // Its windows follow each monitor's scale factor.
    bool monitorScalingAware;
    // The component: the resource holds the short number and the identifier,
    // the JSON all three numbers and the same identifier as its name.
    std::uint32_t componentVersionShort;
    std::uint32_t componentVersionMinor;
    std::uint32_t componentVersionDot;
    std::string_view componentIdentifier;
    std::int16_t piplResourceId;
    // Terminology of the event the host records.
    FourChar classId;
    FourChar eventId;
    std::int16_t terminologyResourceId;
    std::string_view scope;
    // The terminology's format version, language and script.
    std::uint8_t terminologyMajorVersion;
    std::uint8_t terminologyMinorVersion;
    std::int16_t terminologyLanguage;
    std::int16_t terminologyScript;
    std::int16_t suiteLevel;
    std::int16_t suiteVersion;
    std::string_view eventName;
    FourChar replyType;
    ReplyFlags replyFlags;
    FourChar directParameterType;
    DirectParameterFlags directParameterFlags;
    std::string_view parameterName;
    FourChar parameterKey;
    FourChar enumerationType;
    ParameterFlags parameterFlags;
    // The enumerators: each style's word and code.
    std::span<const AppStyle> styles;
};

// The plug-in reads the colour planes of the filter rectangle and writes all
// of outRect, so the host need not copy the source first; it never touches the
// transparency or a layer mask, and leaves the selection's edge to the host.
inline constexpr FilterCase kStraightColourPlanes{Handling::straightData, Handling::straightData, true, false,
                                                  false, false};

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
    // As the host's own samples: the 32-bit coordinates reach past its largest
    // document, and what the segment cannot hold is refused with its size.
    .maxHeight = 2000000,
    .maxWidth = 2000000,
    // The Start reads the document and writes it back like any other, so a
    // smart object's content is filtered as a flat one.
    .filterLayerSupport = true,
    // Its windows (the wait window, the alert, the open panel) are AppKit's own.
    .monitorScalingAware = true,
    .componentVersionShort = kVersionMajor,
    .componentVersionMinor = kVersionMinor,
    .componentVersionDot = kVersionPatch,
    // Fixed for the product, so that every build is the same component.
    .componentIdentifier = "5d3f0c1e-8a27-4b96-b1e4-7c02a9d6f318",
    .piplResourceId = 16000,
    .classId = "KvRt",
    .eventId = "KvRt",
    .terminologyResourceId = 16000,
    .scope = kBundleIdentifier,
    .terminologyMajorVersion = 1,
    .terminologyMinorVersion = 0,
    .terminologyLanguage = 0,  // English
    .terminologyScript = 0,    // Roman
    .suiteLevel = 1,
    .suiteVersion = 1,
    .eventName = "Kovira Retouch",
    // No reply: a required single item, all flags clear, as the host's own filters declare it.
    .replyType = "null",
    .replyFlags = {},
    // The image filtered: optional, enumerated, changes state.
    .directParameterType = "#ImR",
    .directParameterFlags = {.optional = true, .enumerated = true, .changesState = true},
    .parameterName = "style",
    .parameterKey = kStyleKey,
    .enumerationType = kStyleType,
    .parameterFlags = {.optional = true, .enumerated = true},
    .styles = kAppStyles,
};

}  // namespace kovira::resources
