// The Start selector: the host's main thread locates the app and reads the
// image, a worker runs the session while the main thread sits in the wait
// window, and the main thread joins it and writes the result back.
#include "plugin/start_flow.h"

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "platform/locate_app.h"
#include "platform/platform.h"
#include "plugin/retouch_session.h"

namespace kovira {

namespace {

constexpr int16 kFailed = -1;

// Never lets anything escape: an exception leaving a thread's body would
// terminate the host with the user's unsaved work.
void reportWorkerFailure(const std::string& text) noexcept {
    try {
        gPlatform->showMessage(text);
    } catch (...) {
    }
}

}  // namespace

void retouchThreadMain(ImageExchange& exchange, AppLocation& location, int16* result) {
    int16 code = kFailed;
    try {
        code = runRetouchSession(exchange, location);
    } catch (const std::exception& error) {
        reportWorkerFailure(error.what());
    } catch (...) {
        reportWorkerFailure("Unknown exception occured");
    }
    // The result is stored before the window closes: the main thread reads it
    // only after its wait has been released.
    *result = code;
    gPlatform->closeWaitWindow();
}

namespace {

// The system's bare reason ("Resource temporarily unavailable") would not say what failed.
std::thread startWorker(ImageExchange& exchange, AppLocation& location, int16* result) {
    try {
        return std::thread(retouchThreadMain, std::ref(exchange), std::ref(location), result);
    } catch (const std::system_error& error) {
        throw std::runtime_error("The worker thread could not be started: " + error.code().message());
    }
}

}  // namespace

bool runStartFlow(FilterRecord* filterRecord, int16* result) {
    AppLocation location = locateApp();
    if (location.appVersion <= 0) {
        *result = location.appPath.empty() ? kFailed : static_cast<int16>(userCanceledErr);
        return false;
    }

    ImageExchange exchange(filterRecord);
    gPlatform->beforeWorkerStart();

    std::thread worker = startWorker(exchange, location, result);
    gPlatform->runWaitWindow();
    // The worker closed the window as its last step; joining it here means no
    // code of the module runs once PluginMain has returned.
    worker.join();

    if (*result != noErr) {
        return false;
    }
    exchange.writeBack();
    return true;
}

}  // namespace kovira
