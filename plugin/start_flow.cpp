// The Start selector: the host's main thread locates the app, reads the image
// and lays it into the segment, a worker talks to the app while the main
// thread sits in the wait window, and the main thread joins it, records the
// style and writes the result back. Every host call is the main thread's.
#include "plugin/start_flow.h"

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "ipc/wait_stop.h"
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

void retouchThreadMain(RetouchSession& session, const AppLocation& location, const WaitStop& stop, int16* result) {
    int16 code = kFailed;
    try {
        code = session.converse(location, &stop);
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
std::thread startWorker(RetouchSession& session, const AppLocation& location, const WaitStop& stop, int16* result) {
    try {
        return std::thread(retouchThreadMain, std::ref(session), std::cref(location), std::cref(stop), result);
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
    RetouchSession session(exchange);
    WaitStop stop;
    gPlatform->beforeWorkerStart();

    std::thread worker = startWorker(session, location, stop, result);
    gPlatform->runWaitWindow([&stop] { stop.request(); });
    // The worker closed the window as its last step; joining it here means no
    // code of the module runs once PluginMain has returned.
    worker.join();

    if (*result != noErr) {
        return false;
    }
    session.recordStyle();
    session.storeResult();
    return true;
}

}  // namespace kovira
