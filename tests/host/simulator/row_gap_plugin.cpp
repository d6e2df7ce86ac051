// The real plug-in, except that one row of outData stays as the host handed
// it: the fault that a host that does not copy the source shows as garbage.
// The build renames the real entry point to kovira_real_PluginMain.
#undef PluginMain

#include <cstring>
#include <vector>

#include "hostapi/host_interface.h"

extern "C" void kovira_real_PluginMain(int16 selector, FilterRecordPtr filterRecord, intptr_t* data, int16* result);

namespace {

AdvanceStateProc gHostAdvanceState = nullptr;
FilterRecordPtr gRecord = nullptr;
std::vector<char> gKeptRow;
int gKeptRowIndex = 0;

// The host's advanceState, then a copy of the middle row of outData as it came.
OSErr advanceStateKeepingARow() {
    const OSErr error = gHostAdvanceState();
    gKeptRow.clear();
    const BigDocumentStruct* big = gRecord->bigDocumentData;
    const int rows = big != nullptr && big->PluginUsing32BitCoordinates != 0
                         ? big->outRect32.bottom - big->outRect32.top
                         : gRecord->outRect.bottom - gRecord->outRect.top;
    if (error == noErr && rows > 0 && gRecord->outData != nullptr) {
        gKeptRowIndex = rows / 2;
        const char* row = static_cast<const char*>(gRecord->outData) +
                          static_cast<std::size_t>(gKeptRowIndex) * static_cast<std::size_t>(gRecord->outRowBytes);
        gKeptRow.assign(row, row + gRecord->outRowBytes);
    }
    return error;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void PluginMain(const int16 selector, FilterRecordPtr filterRecord,
                                                                 intptr_t* data, int16* result) {
    if (selector != filterSelectorStart) {
        kovira_real_PluginMain(selector, filterRecord, data, result);
        return;
    }
    gRecord = filterRecord;
    gHostAdvanceState = filterRecord->advanceState;
    filterRecord->advanceState = advanceStateKeepingARow;
    kovira_real_PluginMain(selector, filterRecord, data, result);
    filterRecord->advanceState = gHostAdvanceState;
    if (*result == noErr && !gKeptRow.empty()) {
        std::memcpy(static_cast<char*>(filterRecord->outData) +
                        static_cast<std::size_t>(gKeptRowIndex) * static_cast<std::size_t>(filterRecord->outRowBytes),
                    gKeptRow.data(), gKeptRow.size());
    }
}
