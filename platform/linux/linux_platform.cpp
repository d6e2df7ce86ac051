// The Linux stand-in for the bundle services and AppKit: bundles by their
// directory layout, dialogs on the controlling terminal, the wait window as a
// hand-over between the main thread and the worker.
#include "platform/linux/linux_platform.h"

#include <unistd.h>

#include <iostream>
#include <optional>
#include <system_error>

#include "kovira/build_config.h"
#include "platform/app_bundle.h"
#include "platform/dialog_texts.h"
#include "platform/linux/bundle_layout.h"
#include "platform/linux/terminal.h"
#include "platform/locate_app.h"
#include "posix/module_path.h"

namespace kovira {

std::filesystem::path LinuxPlatform::resourcesDir() {
    const std::optional<std::filesystem::path> module = thisModulePath();
    const std::optional<std::filesystem::path> bundle =
        module ? bundleOfModule(*module, kBundleIdentifier) : std::nullopt;
    if (!bundle) {
        showMessage(kPluginBundleNotFoundMessage);
        return {};
    }
    std::filesystem::path resources = *bundle / "Contents" / "Resources";
    if (!fitsPathBuffer(resources)) {
        showMessage(kUrlConversionFailedMessage);
        return {};
    }
    std::cerr << kFoundResourcesPrefix << resources.native() << std::endl;
    return resources;
}

std::int32_t LinuxPlatform::validateAppBundle(const std::filesystem::path& bundlePath,
                                              std::filesystem::path& executablePath) {
    return appVersionOfBundle(findAppBundlePaths(bundlePath), executablePath);
}

std::filesystem::path LinuxPlatform::askAppPath() {
    std::optional<Terminal> terminal = Terminal::open();
    if (!terminal) {
        return kCancelMarker;
    }
    terminal->write(std::string(kChooserTitle) + ": ");
    // The panel's buffer holds 1023 bytes of path and its terminating zero.
    const std::optional<std::string> line = terminal->readLine(kPathBufferSize - 1);
    if (!line || line->empty()) {
        return kCancelMarker;
    }
    return std::filesystem::path(*line);
}

void LinuxPlatform::showMessage(const std::string& text) {
    PosixPlatform::showMessage(text);
    std::optional<Terminal> terminal = Terminal::open();
    if (!terminal) {
        return;
    }
    // Standard error may be a log file: the person at the terminal still needs the text.
    if (::isatty(STDERR_FILENO) == 0) {
        terminal->write(text + "\n");
    }
    terminal->write("Press Enter to continue ");
    terminal->readLine(0);
}

void LinuxPlatform::runWaitWindow() {
    // Nothing may leave this wait early: the worker is still using the Start
    // call's objects, and the window is how it hands them back.
    try {
        const std::string label = std::string(kWaitWindowLabel) + "\n";
        if (std::optional<Terminal> terminal = Terminal::open()) {
            terminal->write(label);
        } else {
            std::cerr << label << std::flush;
        }
    } catch (...) {
    }
    wait_.wait({});
}

void LinuxPlatform::closeWaitWindow() {
    wait_.finish();
}

}  // namespace kovira
