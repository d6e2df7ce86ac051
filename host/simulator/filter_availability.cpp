#include "host/simulator/filter_availability.h"

#include <array>

#include "host/simulator/enable_expression.h"

namespace kovira::host {

namespace {

// The 8-bit mode whose flag in the PiPL covers each imageMode, bitmap first.
constexpr std::array<int, 18> kBaseMode = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 3, 9, 4, 7, 8, 3, 1};

bool modeFlagSet(const Pipl& pipl, std::int16_t imageMode) {
    if (imageMode < 0 || static_cast<std::size_t>(imageMode) >= kBaseMode.size()) {
        return false;
    }
    return (pipl.modeFlags & (0x8000u >> kBaseMode[static_cast<std::size_t>(imageMode)])) != 0;
}

bool handlingCannotFilter(const FilterCaseInfo& info) {
    return info.input == InputHandling::cantFilter || info.output == OutputHandling::cantFilter;
}

}  // namespace

FilterCase filterCaseFor(const DocumentTraits& document) {
    switch (document.transparency) {
        case Transparency::none:
            return document.selection ? FilterCase::flatWithSelection : FilterCase::flatImage;
        case Transparency::editable:
            return document.selection ? FilterCase::editableTransparencyWithSelection
                                      : FilterCase::editableTransparency;
        case Transparency::locked:
            return document.selection ? FilterCase::protectedTransparencyWithSelection
                                      : FilterCase::protectedTransparency;
    }
    return FilterCase::flatImage;
}

FilterCaseInfo filterCaseInfo(const Pipl& pipl, FilterCase filterCase) {
    if (!pipl.filterCases) {
        return FilterCaseInfo{};
    }
    return (*pipl.filterCases)[static_cast<std::size_t>(filterCase)];
}

std::optional<Unavailable> unavailableFor(const Pipl& pipl, const DocumentTraits& document) {
    const std::string title = filterTitle(pipl);
    const std::string modeText = std::string(imageModeName(document.imageMode)) + " documents at " +
                                 std::to_string(document.depth) + " bits";
    // Both must allow the mode: the flags list the filter, the expression enables its item.
    const bool enabled =
        modeFlagSet(pipl, document.imageMode) &&
        (!pipl.enableExpression ||
         evaluateEnableExpression(*pipl.enableExpression, ImageState{document.imageMode, document.depth}));
    if (!enabled) {
        return Unavailable{Unavailable::Reason::mode, title + " is not available for " + modeText};
    }
    const FilterCase filterCase = filterCaseFor(document);
    if (handlingCannotFilter(filterCaseInfo(pipl, filterCase))) {
        return Unavailable{Unavailable::Reason::filterCase,
                           title + " is not available for " + std::string(filterCaseName(filterCase))};
    }
    if ((pipl.maxHeight && document.height > *pipl.maxHeight) || (pipl.maxWidth && document.width > *pipl.maxWidth)) {
        return Unavailable{Unavailable::Reason::size,
                           title + " is not available for documents larger than " +
                               std::to_string(pipl.maxWidth.value_or(document.width)) + " x " +
                               std::to_string(pipl.maxHeight.value_or(document.height)) + " pixels"};
    }
    return std::nullopt;
}

}  // namespace kovira::host
