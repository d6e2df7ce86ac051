// Every operating-system service the plug-in needs, behind one interface.
// Exactly one instance exists per process: gPlatform, made when the module loads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ipc/child_process.h"
#include "ipc/shared_image_buffer.h"
#include "platform/stored_app_path.h"

namespace kovira {

class Platform {
public:
    Platform() = default;
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    virtual void setPlatformData(void* platformData);
    // The bundle path kept in the plug-in's resources; empty when there is none.
    virtual std::filesystem::path readStoredAppPath();
    virtual void storeAppPath(const std::filesystem::path& bundlePath);
    // Where those two keep the file: userFolder on Apple, bundleFirst elsewhere.
    virtual StoredPathPlace storedPathPlace() const;
    // Throws std::runtime_error with the text shown to the user.
    virtual std::unique_ptr<SharedImageBuffer> createSharedBuffer(std::size_t size) = 0;
    // Starts the app with the segment's address and then `options` on its command
    // line; throws std::runtime_error when it cannot be started.
    virtual std::unique_ptr<ChildProcess> launchChild(const std::filesystem::path& appPath,
                                                      const SharedImageBuffer& segment,
                                                      const std::vector<std::string>& options,
                                                      std::int32_t appVersion) = 0;
    // appVersion 0, 1 or 2; executablePath is written only for a genuine app.
    virtual std::int32_t validateAppBundle(const std::filesystem::path& bundlePath,
                                           std::filesystem::path& executablePath) = 0;
    // The chosen bundle, or kCancelMarker.
    virtual std::filesystem::path askAppPath() = 0;
    // Absolute path of the plug-in bundle's resources; empty after telling the user why.
    virtual std::filesystem::path resourcesDir() = 0;
    virtual void showMessage(const std::string& text) = 0;
    virtual void beforeWorkerStart();
    // Blocks the calling (main) thread until closeWaitWindow releases it. Must
    // not throw: the worker runs on the Start call's objects until then. When
    // the user asks to stop waiting (the window's "Stop waiting", Esc, Cmd-.),
    // `stopWaiting` runs on this thread and the wait goes on until the worker
    // has let go of the app and closed the window.
    virtual void runWaitWindow(const std::function<void()>& stopWaiting) = 0;
    // Called from the worker; waits for the wait window if it is not up yet.
    virtual void closeWaitWindow() = 0;
    virtual ~Platform() = default;
};

extern std::unique_ptr<Platform> gPlatform;

}  // namespace kovira
