// The terminal's stand-ins for AppKit's open panel, alert and modal window:
// the wait is a hand-over between the main thread and the worker that a line
// typed on the terminal can end.
#include "platform/posix/terminal_dialogs.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/app_bundle.h"
#include "platform/dialog_texts.h"
#include "platform/locate_app.h"
#include "platform/module_bundle.h"
#include "platform/posix/readable_descriptors.h"
#include "posix/eintr.h"

namespace kovira {

namespace {

using Clock = std::chrono::steady_clock;

// A line the app itself reads from the same terminal (its own prompt) is gone
// at once; one still there after this long was left to the wait.
constexpr std::chrono::milliseconds kTerminalLineGrace{300};

bool readableNow(int descriptor) {
    const std::optional<std::vector<bool>> readable = readableDescriptors({descriptor}, std::chrono::milliseconds{0});
    return readable && (*readable)[0];
}

void drain(int descriptor) noexcept {
    char bytes[64];
    while (retryOnEintr([&] { return ::read(descriptor, bytes, sizeof bytes); }) > 0) {
    }
}

}  // namespace

// What one wait has seen of the terminal, kept over every run of its loop.
struct TerminalDialogs::TerminalWait {
    bool offered = false;
    // Asked for, or the terminal hung up: only the worker ends the wait now.
    bool done = false;
    // Since when a typed line has been waiting for a reader.
    std::optional<Clock::time_point> lineSince;
};

std::filesystem::path TerminalDialogs::askAppPath() {
    std::optional<Terminal> terminal = Terminal::open();
    if (!terminal) {
        return kCancelMarker;
    }
    terminal->write(std::string(kChooserTitle) + " (" + kChooserTerminalHint + "): ");
    // The panel's buffer holds 1023 bytes of path and its terminating zero.
    const std::optional<std::string> line = terminal->readLine(kPathBufferSize - 1);
    if (!line || line->empty()) {
        return kCancelMarker;
    }
    // The panel chooses a bundle as a whole; typed, its executable stands for it.
    std::error_code error;
    if (std::filesystem::is_regular_file(*line, error)) {
        if (std::optional<std::filesystem::path> bundle = bundleOfModuleFile(*line)) {
            return *bundle;
        }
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
    // Enter pressed for an earlier Start would otherwise be taken as this one's.
    std::optional<Terminal> terminal = Terminal::open();
    if (terminal && terminal->owner() == Terminal::Owner::thisJob) {
        terminal->discardTyped();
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
// something over (the wait then serves it or ends). Both prompts may share
// the terminal, so a line the app reads is never the wait's: the wait takes
// only lines nobody else read within the grace. The first such line offers
// the way out, the next one after the offer stops the wait.
void TerminalDialogs::waitOnTerminal(Terminal& terminal, const std::function<void()>& stopWaiting,
                                     TerminalWait& state) {
    for (;;) {
        const bool watchTerminal = !state.done && !state.lineSince;
        std::optional<std::chrono::milliseconds> limit;
        if (state.lineSince) {
            limit = std::chrono::ceil<std::chrono::milliseconds>(*state.lineSince + kTerminalLineGrace - Clock::now());
        }
        const std::optional<std::vector<bool>> readable =
            readableDescriptors({wakeUp_->readEnd.get(), watchTerminal ? terminal.descriptor() : -1}, limit);
        if (!readable) {
            state.done = true;
            return;
        }
        if ((*readable)[0]) {
            drain(wakeUp_->readEnd.get());
            return;
        }
        if ((*readable)[1]) {
            state.lineSince = Clock::now();
            continue;
        }
        if (!state.lineSince || Clock::now() < *state.lineSince + kTerminalLineGrace) {
            continue;
        }
        state.lineSince.reset();
        // Gone: the app read it.
        if (!readableNow(terminal.descriptor())) {
            continue;
        }
        const Terminal::Owner owner = terminal.owner();
        if (owner == Terminal::Owner::anotherJob) {
            continue;  // that job's input, not this process's to read
        }
        if (owner == Terminal::Owner::nobody || !terminal.discardTyped()) {
            state.done = true;  // hung up: only the worker ends the wait now
        } else if (!state.offered) {
            state.offered = true;
            terminal.write(std::string(kStopWaitingPrompt) + "\n");
        } else {
            state.done = true;
            terminal.write(std::string(kStopWaitingButton) + "\n");
            stopWaiting();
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
        if (terminal && stopWaiting) {
            Pipe pipe;
            fcntl(pipe.readEnd.get(), F_SETFL, O_NONBLOCK);
            fcntl(pipe.writeEnd.get(), F_SETFL, O_NONBLOCK);
            wakeUp_.emplace(std::move(pipe));
        }
    } catch (...) {
    }
    if (!terminal || !stopWaiting || !wakeUp_) {
        wait_.wait({});
        return;
    }
    TerminalWait state;
    wait_.wait([&] {
        try {
            waitOnTerminal(*terminal, stopWaiting, state);
        } catch (...) {
            // Only the worker can end the wait now.
            state.done = true;
        }
    });
    // The worker wakes the loop only while it runs: the pipe is no one's now.
    wakeUp_.reset();
}

void TerminalDialogs::closeWaitWindow() {
    wait_.finish();
}

}  // namespace kovira
