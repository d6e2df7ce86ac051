// Runs a program as a real process for the tests and the benchmarks: standard
// output and error (and one more pipe, if asked) read together, so that none
// of them can fill up and stall the program, and one way to say how it ended.
//
//   const ProcessRun run = runProcess(kHostExecutable, {"--help"});
//   EXPECT_EQ(run.exit, ProcessExit::withCode(0)) << run.err;
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "posix/file_descriptor.h"

namespace kovira::test {

// How a process ended: it exited with a code, or a signal ended it.
struct ProcessExit {
    int code = -1;   // the exit code; -1 when a signal ended it
    int signal = 0;  // the signal that ended it; 0 when it exited

    static ProcessExit withCode(int code) { return {code, 0}; }
    static ProcessExit bySignal(int signal) { return {-1, signal}; }
    static ProcessExit fromWaitStatus(int status);
    bool operator==(const ProcessExit&) const = default;
};
std::ostream& operator<<(std::ostream& out, const ProcessExit& exit);

struct ProcessOptions {
    // Where the program starts; this process's own folder when empty.
    std::filesystem::path workingDirectory;
    // Descriptors of this process the program keeps under the same numbers.
    std::vector<int> inherited;
    // A pipe the program finds under this number besides its standard streams;
    // what it writes there is ProcessRun::extra.
    std::optional<int> extraOutput;
    // Standard input: /dev/null, or a pipe that stays open and empty (as the
    // plug-in gives the app) when true.
    bool inputStaysOpen = false;
    // Runs the program in a session of its own whose controlling terminal this is.
    std::filesystem::path terminal;
    // Runs the program in a session of its own without a controlling terminal.
    bool noTerminal = false;
    // What is left in the process group the program leads (a session it made)
    // is killed once the program has ended, before it is reaped.
    bool endsItsGroup = false;
};

struct ProcessRun {
    ProcessExit exit;
    std::string out;
    std::string err;
    std::string extra;
    // Lines of standard error, without their line ends.
    std::vector<std::string> errLines() const;
};

// A started program; finish() collects it. Dropped unfinished, it is killed and reaped.
class RunningProcess {
public:
    // argv[0] is `program`; throws std::runtime_error when it cannot be started.
    RunningProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const ProcessOptions& options = {});
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;
    ~RunningProcess();

    pid_t pid() const { return pid_; }
    // Reads the program's output until it has ended (what a process it left
    // behind writes later is not waited for), then reaps it.
    ProcessRun finish();

private:
    pid_t pid_ = -1;
    bool endsItsGroup_ = false;
    FileDescriptor input_;
    FileDescriptor out_;
    FileDescriptor err_;
    FileDescriptor extra_;
};

ProcessRun runProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      const ProcessOptions& options = {});

}  // namespace kovira::test
