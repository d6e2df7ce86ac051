// kovira-host run as a real process, its output and exit status collected.
#include "tests/host/cli/host_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <sstream>
#include <stdexcept>

#include "tests/support/build_paths.h"
#include "tests/support/file_text.h"

extern char** environ;

namespace kovira::test {
namespace {

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

}  // namespace

std::vector<std::string> HostRun::errLines() const {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

pid_t startKoviraHost(const std::vector<std::string>& arguments, const std::filesystem::path& workingDirectory,
                      const std::filesystem::path& captureDirectory) {
    const std::filesystem::path outPath = captureDirectory / "stdout";
    const std::filesystem::path errPath = captureDirectory / "stderr";
    const std::filesystem::path executable = std::filesystem::absolute(kHostExecutable);

    std::vector<std::string> argvStrings{executable.string()};
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argvStrings) argv.push_back(argument.data());
    argv.push_back(nullptr);

    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(actions.get(), 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(actions.get(), workingDirectory.c_str());

    pid_t pid = 0;
    if (const int error = posix_spawn(&pid, executable.c_str(), actions.get(), nullptr, argv.data(), environ);
        error != 0) {
        throw std::runtime_error("cannot start " + executable.string() + ": error " + std::to_string(error));
    }
    return pid;
}

HostRun finishKoviraHost(pid_t pid, const std::filesystem::path& captureDirectory) {
    const std::filesystem::path outPath = captureDirectory / "stdout";
    const std::filesystem::path errPath = captureDirectory / "stderr";
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    HostRun run;
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return run;
}

HostRun runKoviraHost(const std::vector<std::string>& arguments, const std::filesystem::path& workingDirectory,
                      const std::filesystem::path& captureDirectory) {
    return finishKoviraHost(startKoviraHost(arguments, workingDirectory, captureDirectory), captureDirectory);
}

}  // namespace kovira::test
