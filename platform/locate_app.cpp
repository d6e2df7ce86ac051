// The order in which the app is looked for, and what is remembered and stored.
#include "platform/locate_app.h"

#include "platform/dialog_texts.h"
#include "platform/platform.h"

namespace kovira {

AppLocation locateApp(Platform& platform, std::filesystem::path& rememberedPath) {
    AppLocation result;
    if (rememberedPath.empty()) {
        rememberedPath = platform.readStoredAppPath();
    }
    if (!rememberedPath.empty()) {
        result.appVersion = platform.validateAppBundle(rememberedPath, result.appPath);
    }
    if (result.appVersion > 0) {
        return result;
    }
    // Remembered even when cancelled, so the stored file is not read again in this process.
    rememberedPath = platform.askAppPath();
    if (rememberedPath.empty() || rememberedPath == kCancelMarker) {
        return AppLocation{rememberedPath, 0};
    }
    result.appVersion = platform.validateAppBundle(rememberedPath, result.appPath);
    if (result.appVersion > 0) {
        platform.storeAppPath(rememberedPath);
        return result;
    }
    platform.showMessage(kInvalidAppMessage);
    return AppLocation{};
}

AppLocation locateApp() {
    // Made on first use (thread-safe), kept until exit.
    static std::filesystem::path rememberedPath;
    return locateApp(*gPlatform, rememberedPath);
}

}  // namespace kovira
