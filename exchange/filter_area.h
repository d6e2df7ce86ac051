// The filter rectangle and the requests for it, in the host's 32-bit
// coordinates where the host has them and in its 16-bit ones otherwise.
#pragma once

#include <cstdint>

#include "hostapi/host_interface.h"

namespace kovira {

struct FilterArea {
    std::int32_t top = 0;
    std::int32_t left = 0;
    std::int32_t bottom = 0;
    std::int32_t right = 0;
    // The document's size where the host gives it (0 where not); only for messages.
    std::int32_t imageWidth = 0;
    std::int32_t imageHeight = 0;

    std::int64_t width() const noexcept { return std::int64_t{right} - left; }
    std::int64_t height() const noexcept { return std::int64_t{bottom} - top; }
};

// A host with bigDocumentData is told that the plug-in uses its 32-bit
// fields, and the rectangle is read from them; any other from filterRect.
FilterArea readFilterArea(FilterRecord& filterRecord);

// Asks for `area` as input and output, where the host reads requests: the
// 32-bit fields once the plug-in has said it uses them, else the 16-bit ones.
void requestArea(FilterRecord& filterRecord, const FilterArea& area);

// Empties every request, both sizes, so that no host goes on delivering.
void clearRequests(FilterRecord& filterRecord);

}  // namespace kovira
