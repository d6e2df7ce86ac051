// What the host decides from the PiPL before it calls the filter: whether the
// menu item is enabled for the document, and which filter case applies.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "host/simulator/pipl.h"

namespace kovira::host {

enum class Transparency { none, editable, locked };

// The document as the menu sees it.
struct DocumentTraits {
    std::int16_t imageMode;
    std::int32_t depth;
    int width;
    int height;
    bool selection;  // a selection rectangle narrows the filter
    Transparency transparency;
};

FilterCase filterCaseFor(const DocumentTraits& document);

// The case's handling; the host's defaults when the PiPL lists no cases.
FilterCaseInfo filterCaseInfo(const Pipl& pipl, FilterCase filterCase);

struct Unavailable {
    enum class Reason { mode, filterCase, size } reason;
    std::string text;  // "Kovira Retouch is not available for Lab48Mode documents at 16 bits"
};

// Why the filter's menu item is disabled for this document; none when it is enabled.
std::optional<Unavailable> unavailableFor(const Pipl& pipl, const DocumentTraits& document);

// Thrown by the simulated host instead of calling a filter its menu would not offer.
class FilterUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace kovira::host
