#include "tests/host/cli/host_process.h"

#include "tests/support/build_paths.h"

namespace kovira::test {

HostRun runKoviraHost(const std::vector<std::string>& arguments, const std::filesystem::path& workingDirectory) {
    ProcessOptions options;
    options.workingDirectory = workingDirectory;
    return runProcess(std::filesystem::absolute(kHostExecutable), arguments, options);
}

}  // namespace kovira::test
