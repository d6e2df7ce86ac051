// The real plug-in, except that after each call it leaves a suite acquired
// and a handle of its own locked: faults only the host's balance check at the
// end of a run sees. The build renames the real entry point to kovira_real_PluginMain.
#undef PluginMain

#include "hostapi/host_interface.h"

extern "C" void kovira_real_PluginMain(int16 selector, FilterRecordPtr filterRecord, intptr_t* data, int16* result);

extern "C" __attribute__((visibility("default"))) void PluginMain(const int16 selector, FilterRecordPtr filterRecord,
                                                                 intptr_t* data, int16* result) {
    kovira_real_PluginMain(selector, filterRecord, data, result);
    const void* suite = nullptr;
    filterRecord->sSPBasic->AcquireSuite(kPSColorSpaceSuite, kPSColorSpaceSuiteVersion1, &suite);
    const Handle handle = filterRecord->handleProcs->newProc(16);
    if (handle != nullptr) filterRecord->handleProcs->lockProc(handle, false);
}
