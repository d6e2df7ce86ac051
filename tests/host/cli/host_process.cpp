#include "tests/host/cli/host_process.h"

#include "tests/support/build_paths.h"

namespace kovira::test {

RunningProcess startKoviraHost(const std::vector<std::string>& arguments,
                               const std::filesystem::path& workingDirectory) {
    ProcessOptions options;
    options.workingDirectory = workingDirectory;
    return startKoviraHost(arguments, options);
}

RunningProcess startKoviraHost(const std::vector<std::string>& arguments, const ProcessOptions& options) {
    return RunningProcess(std::filesystem::absolute(kHostExecutable), arguments, options);
}

HostRun runKoviraHost(const std::vector<std::string>& arguments, const std::filesystem::path& workingDirectory) {
    return startKoviraHost(arguments, workingDirectory).finish();
}

}  // namespace kovira::test
