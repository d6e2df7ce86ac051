// kovira-host run as a real process, its output and exit status collected.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kovira::test {

struct HostRun {
    int exitStatus = -1;  // the exit code; 128 + n for a death by signal n
    std::string out;
    std::string err;
    // Lines of standard error, without their line ends.
    std::vector<std::string> errLines() const;
};

// Runs the built kovira-host with the arguments, standard input /dev/null,
// in the working directory given; standard output and error go through files in captureDirectory.
HostRun runKoviraHost(const std::vector<std::string>& arguments, const std::filesystem::path& workingDirectory,
                      const std::filesystem::path& captureDirectory);

// The same in two steps, for a test that acts on the running host: the
// first starts it, the second waits for it and collects what it wrote.
pid_t startKoviraHost(const std::vector<std::string>& arguments, const std::filesystem::path& workingDirectory,
                      const std::filesystem::path& captureDirectory);
HostRun finishKoviraHost(pid_t pid, const std::filesystem::path& captureDirectory);

}  // namespace kovira::test
