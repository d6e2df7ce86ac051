// A platform whose chooser, alerts and wait window are the terminal's, whatever
// its bundles are: Linux's platform, and on a Mac a test build's.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <type_traits>

#include "platform/posix/posix_platform.h"
#include "platform/posix/terminal_dialogs.h"

namespace kovira {

template <typename Base>
class TerminalDialogPlatform : public Base {
    static_assert(std::is_base_of_v<PosixPlatform, Base>, "the terminal dialogs log as every POSIX platform does");

public:
    std::filesystem::path askAppPath() override { return dialogs_.askAppPath(); }
    // Standard error first, as every POSIX platform, never the base's own alert.
    void showMessage(const std::string& text) override {
        PosixPlatform::showMessage(text);
        dialogs_.showMessage(text);
    }
    void beforeWorkerStart() override { dialogs_.beforeWorkerStart(); }
    void runWaitWindow(const std::function<void()>& stopWaiting) override { dialogs_.runWaitWindow(stopWaiting); }
    void closeWaitWindow() override { dialogs_.closeWaitWindow(); }

private:
    TerminalDialogs dialogs_;
};

}  // namespace kovira
