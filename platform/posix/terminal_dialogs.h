// The chooser, the alert and the wait window on the controlling terminal
// (/dev/tty): Linux's dialogs, and on a Mac those of a test build of the
// module, so that a test can answer them through a pseudo-terminal.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ipc/pipe.h"
#include "platform/modal_wait.h"
#include "platform/posix/terminal.h"

namespace kovira {

class TerminalDialogs {
public:
    TerminalDialogs() = default;
    TerminalDialogs(const TerminalDialogs&) = delete;
    TerminalDialogs& operator=(const TerminalDialogs&) = delete;

    // The line typed after the prompt; kCancelMarker for an empty line, end of
    // input or no terminal.
    std::filesystem::path askAppPath();
    // Once the text is on standard error: shows it on the terminal too (when
    // standard error is elsewhere) and returns after Enter; at once without a terminal.
    void showMessage(const std::string& text);
    // Drops what was typed on the terminal before this Start, before its app can read any of it.
    void beforeWorkerStart();
    // On a terminal the way out is offered once a line typed there is left
    // to the wait (the app is not reading the terminal), and the next such
    // line stops the wait; the lines the app's own prompt reads stay the app's.
    void runWaitWindow(const std::function<void()>& stopWaiting);
    void closeWaitWindow();

private:
    struct TerminalWait;
    void waitOnTerminal(Terminal& terminal, const std::function<void()>& stopWaiting, TerminalWait& state);
    void wakeTerminalWait() noexcept;

    // Written by the worker when it hands something over; the terminal wait
    // watches it. Made and closed by the waiting thread around its wait.
    std::optional<Pipe> wakeUp_;
    // The wait outlives the Start call's frame: the worker may still be
    // signalling when the main thread has already returned.
    ModalWait wait_{[this] { wakeTerminalWait(); }};
};

}  // namespace kovira
