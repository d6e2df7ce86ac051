// kovira-host run as a real process, its output and how it ended collected.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process_runner.h"

namespace kovira::test {

using HostRun = ProcessRun;

// Runs the built kovira-host with the arguments, standard input /dev/null,
// in the working directory given.
HostRun runKoviraHost(const std::vector<std::string>& arguments, const std::filesystem::path& workingDirectory);

// The same, started only, for a test that acts on the running host; its
// finish() collects it.
RunningProcess startKoviraHost(const std::vector<std::string>& arguments,
                               const std::filesystem::path& workingDirectory);
// With these options (a terminal, a session of its own); the working directory is theirs.
RunningProcess startKoviraHost(const std::vector<std::string>& arguments, const ProcessOptions& options);

}  // namespace kovira::test
