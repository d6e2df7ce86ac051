#include "host/simulator/pipl.h"

namespace kovira::host {

std::string_view filterCaseName(FilterCase filterCase) {
    switch (filterCase) {
        case FilterCase::flatImage:
            return "a flat image";
        case FilterCase::flatWithSelection:
            return "a flat image with a selection";
        case FilterCase::floatingSelection:
            return "a floating selection";
        case FilterCase::editableTransparency:
            return "a layer with editable transparency";
        case FilterCase::editableTransparencyWithSelection:
            return "a layer with editable transparency and a selection";
        case FilterCase::protectedTransparency:
            return "a layer with protected transparency";
        case FilterCase::protectedTransparencyWithSelection:
            return "a layer with protected transparency and a selection";
    }
    return "an unknown filter case";
}

std::optional<std::string> entryPointForThisMachine(const Pipl& pipl) {
#if defined(__x86_64__)
    return pipl.entryPointIntel64;
#elif defined(__aarch64__)
    return pipl.entryPointArm64;
#else
#error "the host's PiPL names entry points for x86-64 and arm64 only"
#endif
}

std::string filterTitle(const Pipl& pipl) {
    std::string title = pipl.name;
    for (const std::string_view ellipsis : {"...", "\u2026"}) {
        if (title.ends_with(ellipsis)) {
            title.resize(title.size() - ellipsis.size());
        }
    }
    return title;
}

}  // namespace kovira::host
