// What the host learns from a bundle's PiPL before it loads any code: the
// fields it acts on, in one form for the resource and the JSON alike.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kovira::host {

// The handling codes of a filter case, as the resource holds them.
enum class InputHandling : std::uint8_t {
    cantFilter = 0, straightData = 1, blackMat = 2, grayMat = 3, whiteMat = 4, defringe = 5,
    blackZap = 6, grayZap = 7, whiteZap = 8, backgroundZap = 10, foregroundZap = 11,
};
enum class OutputHandling : std::uint8_t {
    cantFilter = 0, straightData = 1, blackMat = 2, grayMat = 3, whiteMat = 4, fillMask = 9,
};

struct FilterCaseInfo {
    InputHandling input = InputHandling::straightData;
    OutputHandling output = OutputHandling::straightData;
    bool dontCopySourceToDestination = false;
    bool worksWithBlankData = false;
    bool filtersLayerMasks = false;
    bool writesOutsideSelection = false;
    bool operator==(const FilterCaseInfo&) const = default;
};

// The order of the seven cases in the PiPL.
enum class FilterCase {
    flatImage, flatWithSelection, floatingSelection, editableTransparency, editableTransparencyWithSelection,
    protectedTransparency, protectedTransparencyWithSelection,
};
inline constexpr std::size_t kFilterCaseCount = 7;
std::string_view filterCaseName(FilterCase filterCase);

struct TerminologyInfo {
    std::string classId;
    std::string eventId;
    std::string scope;
    bool operator==(const TerminologyInfo&) const = default;
};

// The component: its version's short number and its identifier.
struct ComponentInfo {
    std::uint32_t version = 0;
    std::string identifier;
    bool operator==(const ComponentInfo&) const = default;
};

struct Pipl {
    std::string kind;  // "8BFM" for a filter
    std::uint16_t versionMajor = 0;
    std::uint16_t versionMinor = 0;
    std::string name;
    std::string category;
    std::optional<std::string> entryPointIntel64;
    std::optional<std::string> entryPointArm64;
    std::uint16_t modeFlags = 0;  // bitmap in the most significant bit
    std::optional<std::string> enableExpression;
    // None: the host's defaults (straight data in every case, source copied).
    std::optional<std::array<FilterCaseInfo, kFilterCaseCount>> filterCases;
    std::optional<std::int32_t> maxHeight;
    std::optional<std::int32_t> maxWidth;
    bool filterLayerSupport = false;   // flly / FilterLayerSupport: it may be a smart filter
    bool monitorScalingAware = false;  // pmsa / MonitorScalingAware
    std::optional<ComponentInfo> component;  // cmpt / Component*
    std::optional<TerminologyInfo> hasTerminology;  // hstm / HasTerminology
    bool terminology = false;                       // the aete resource / the Terminology object
    bool operator==(const Pipl&) const = default;
};

// The entry point's name for the machine this runs on; none when the PiPL has no code for it.
std::optional<std::string> entryPointForThisMachine(const Pipl& pipl);

// The menu item without its trailing ellipsis, as messages name the filter.
std::string filterTitle(const Pipl& pipl);

}  // namespace kovira::host
