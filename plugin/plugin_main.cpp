// The module's only way in: selector dispatch and the main thread's failure handlers.
#include <exception>
#include <string>

#include "exchange/filter_area.h"
#include "platform/platform.h"
#include "hostapi/host_interface.h"
#include "plugin/start_flow.h"

extern "C" __attribute__((visibility("default"))) void PluginMain(const int16 selector,
                                                                 FilterRecordPtr filterRecord,
                                                                 intptr_t* /*data*/, int16* result) {
    kovira::gPlatform->setPlatformData(filterRecord->platformData);
    try {
        switch (selector) {
            case filterSelectorAbout:
                kovira::gPlatform->showMessage("About box is not implemented");
                break;
            case filterSelectorStart:
                if (kovira::runStartFlow(filterRecord, result)) {
                    kovira::clearRequests(*filterRecord);
                }
                break;
            case filterSelectorContinue:
                kovira::clearRequests(*filterRecord);
                break;
            default:
                break;
        }
    } catch (const std::exception& error) {
        kovira::gPlatform->showMessage(std::string(error.what()));
        *result = -1;
    } catch (...) {
        kovira::gPlatform->showMessage("Unknown exception occured");
        *result = -1;
    }
}
