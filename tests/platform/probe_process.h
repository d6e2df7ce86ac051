// Runs the platform probe on a pseudo-terminal that becomes its controlling
// terminal (plainly, it runs through tests/support/process_runner.h).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process_runner.h"

namespace kovira::test {

// The probe on the child side of a pseudo-terminal.
class TerminalSession {
public:
    TerminalSession(const std::filesystem::path& program, const std::vector<std::string>& arguments);
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;
    ~TerminalSession();

    // Everything the probe has written to the terminal up to `needle`; the
    // text so far if the terminal closes first (or after a generous guard time).
    std::string readUntil(const std::string& needle);
    // What the user types.
    void type(const std::string& keys);
    // How the probe ended, once it has.
    ProcessExit finish();

private:
    int master_ = -1;
    pid_t child_ = -1;
    std::string pending_;
};

}  // namespace kovira::test
