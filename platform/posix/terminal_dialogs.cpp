// The terminal's stand-ins for AppKit's open panel, alert and modal window:
// the wait is a hand-over between the main thread and the worker that a line
// typed on the terminal can end.
#include "platform/posix/terminal_dialogs.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <optional>

#include "platform/app_bundle.h"
#include "platform/dialog_texts.h"
#include "platform/locate_app.h"
#include "posix/eintr.h"

namespace kovira {

namespace {

using Clock = std::chrono::steady_clock;

// A line the app itself reads from the same terminal (its own prompt) is gone
// at once; one still there after this long was typed for the wait.
constexpr std::chrono::milliseconds kTerminalLineGrace{300};

bool readableNow(int descriptor) noexcept {
    pollfd entry{descriptor, POLLIN, 0};
    return poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

void drain(int descriptor) noexcept {
    char bytes[64];
    while (retryOnEintr([&] { return ::read(descriptor, bytes, sizeof bytes); }) > 0) {
    }
}

}  // namespace

std::filesystem::path TerminalDialogs::askAppPath() {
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

void TerminalDialogs::showMessage(const std::string& text) {
    std::optional<Terminal> terminal = Terminal::open();
    if (!terminal) {
        return;
    }
    // Standard error may be a log file: the person at the terminal still needs the text.
    if (::isatty(STDERR_FILENO) == 0) {
        terminal->write(text + "\n");
    }
    terminal->write(std::string(kContinuePrompt) + " ");
    terminal->readLine(0);
}

void TerminalDialogs::beforeWorkerStart() {
    if (!wakeUp_) {
        Pipe pipe;
        fcntl(pipe.readEnd.get(), F_SETFL, O_NONBLOCK);
        fcntl(pipe.writeEnd.get(), F_SETFL, O_NONBLOCK);
        wakeUp_.emplace(std::move(pipe));
    }
}

void TerminalDialogs::wakeTerminalWait() noexcept {
    if (wakeUp_) {
        const char byte = 1;
        // A full pipe holds a wake-up already.
        retryOnEintr([&] { return ::write(wakeUp_->writeEnd.get(), &byte, 1); });
    }
}

// One run of the "window's loop": returns when the worker has handed
// something over (the wait then serves it or ends).
void TerminalDialogs::waitOnTerminal(Terminal& terminal, const std::function<void()>& stopWaiting, bool& stopAsked) {
    std::optional<Clock::time_point> lineSince;
    for (;;) {
        const bool watchTerminal = !stopAsked && !lineSince;
        pollfd entries[2] = {{wakeUp_->readEnd.get(), POLLIN, 0}, {terminal.descriptor(), POLLIN, 0}};
        int timeout = -1;
        if (lineSince) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*lineSince + kTerminalLineGrace - Clock::now());
            timeout = left.count() < 0 ? 0 : static_cast<int>(left.count());
        }
        const int ready = poll(entries, watchTerminal ? 2 : 1, timeout);
        if (ready < 0 && errno != EINTR) {
            return;
        }
        if (ready > 0 && entries[0].revents != 0) {
            drain(wakeUp_->readEnd.get());
            return;
        }
        if (watchTerminal && ready > 0 && entries[1].revents != 0) {
            // A terminal that hung up leaves the worker alone to end the wait.
            stopAsked = (entries[1].revents & POLLIN) == 0;
            lineSince = Clock::now();
            continue;
        }
        if (lineSince && Clock::now() >= *lineSince + kTerminalLineGrace) {
            lineSince.reset();
            if (!stopAsked && readableNow(terminal.descriptor())) {
                terminal.readLine(0);
                stopAsked = true;
                terminal.write(std::string(kStopWaitingButton) + "\n");
                stopWaiting();
            }
        }
    }
}

void TerminalDialogs::runWaitWindow(const std::function<void()>& stopWaiting) {
    // Nothing may leave this wait early: the worker is still using the Start
    // call's objects, and the window is how it hands them back.
    std::optional<Terminal> terminal;
    try {
        const std::string label = std::string(kWaitWindowLabel) + "\n";
        terminal = Terminal::open();
        if (terminal) {
            terminal->write(label);
        } else {
            std::cerr << label << std::flush;
        }
    } catch (...) {
    }
    if (!terminal || !stopWaiting || !wakeUp_) {
        wait_.wait({});
        wakeUp_.reset();
        return;
    }
    drain(wakeUp_->readEnd.get());
    try {
        terminal->write(std::string(kStopWaitingPrompt) + "\n");
    } catch (...) {
    }
    bool stopAsked = false;
    wait_.wait([&] {
        try {
            waitOnTerminal(*terminal, stopWaiting, stopAsked);
        } catch (...) {
            // Only the worker can end the wait now.
            stopAsked = true;
        }
    });
    // The worker has finished: nothing wakes this wait any more until the next Start makes a new pipe.
    wakeUp_.reset();
}

void TerminalDialogs::closeWaitWindow() {
    wait_.finish();
}

}  // namespace kovira
