// The filter rectangle and the requests for it, in whichever coordinates the host reads.
#include "exchange/filter_area.h"

namespace kovira {

namespace {

bool uses32BitCoordinates(const FilterRecord& filterRecord) {
    return filterRecord.bigDocumentData != nullptr && filterRecord.bigDocumentData->PluginUsing32BitCoordinates != 0;
}

}  // namespace

FilterArea readFilterArea(FilterRecord& filterRecord) {
    if (BigDocumentStruct* big = filterRecord.bigDocumentData) {
        big->PluginUsing32BitCoordinates = 1;
        const VRect& rect = big->filterRect32;
        return {rect.top, rect.left, rect.bottom, rect.right, big->imageSize32.h, big->imageSize32.v};
    }
    const Rect& rect = filterRecord.filterRect;
    return {rect.top, rect.left, rect.bottom, rect.right, 0, 0};
}

void requestArea(FilterRecord& filterRecord, const FilterArea& area) {
    if (uses32BitCoordinates(filterRecord)) {
        const VRect rect{area.top, area.left, area.bottom, area.right};
        filterRecord.bigDocumentData->inRect32 = rect;
        filterRecord.bigDocumentData->outRect32 = rect;
        return;
    }
    // Only a host without the 32-bit fields gets here, and its rectangles are 16-bit.
    const Rect rect{static_cast<int16>(area.top), static_cast<int16>(area.left), static_cast<int16>(area.bottom),
                    static_cast<int16>(area.right)};
    filterRecord.inRect = rect;
    filterRecord.outRect = rect;
}

void clearRequests(FilterRecord& filterRecord) {
    filterRecord.inRect = Rect{0, 0, 0, 0};
    filterRecord.outRect = Rect{0, 0, 0, 0};
    filterRecord.maskRect = Rect{0, 0, 0, 0};
    if (BigDocumentStruct* big = filterRecord.bigDocumentData) {
        big->inRect32 = VRect{0, 0, 0, 0};
        big->outRect32 = VRect{0, 0, 0, 0};
        big->maskRect32 = VRect{0, 0, 0, 0};
    }
}

}  // namespace kovira
