// A pseudo-terminal made the controlling terminal of this process, so that
// the plug-in's terminal dialogs (the wait's stop, the alert) talk to the
// test. Only in a child program (tests/support/child_program.h): it starts
// a new session.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "posix/file_descriptor.h"

namespace kovira::test {

class ControllingTerminal {
public:
    // Makes one into `terminal`: "" when done, else why not, beginning "skip: ".
    static std::string make(std::optional<ControllingTerminal>& terminal);

    // Reads what the plug-in wrote until `text` has appeared after the last
    // match (each match is used once); false after `limit`.
    bool waitFor(const std::string& text, std::chrono::milliseconds limit) { return waitForEach({text}, limit); }
    // The same for several texts, in whatever order they come: two processes
    // writing to one terminal race each other.
    bool waitForEach(const std::vector<std::string>& texts, std::chrono::milliseconds limit);
    // Reads, without waiting, what the plug-in has written and not yet been read.
    void readWhatIsThere();
    // Types `text` as the user would.
    void type(const std::string& text);
    // All the plug-in has written so far.
    std::string screen() const { return screen_; }

private:
    ControllingTerminal(FileDescriptor master, FileDescriptor slave)
        : master_(std::move(master)), slave_(std::move(slave)) {}

    FileDescriptor master_;
    FileDescriptor slave_;
    std::string screen_;
    std::size_t matched_ = 0;
};

}  // namespace kovira::test
