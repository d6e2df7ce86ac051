// Runs the platform probe as a real process: plainly with its output
// captured, or on a pseudo-terminal that becomes its controlling terminal.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kovira::test {

struct ProbeOutput {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs `program` with `arguments` (argv[0] is the program path), no terminal.
ProbeOutput runProbe(const std::filesystem::path& program, const std::vector<std::string>& arguments);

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
    // The exit code once the probe has ended.
    int finish();

private:
    int master_ = -1;
    pid_t child_ = -1;
    std::string pending_;
};

}  // namespace kovira::test
