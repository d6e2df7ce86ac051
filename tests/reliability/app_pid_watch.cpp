#include "tests/reliability/app_pid_watch.h"

#include <thread>

#include "tests/reliability/start_probe.h"
#include "tests/support/process_table.h"

namespace kovira::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<pid_t> awaitPid(const fs::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + kHandshakeLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (const auto pid = pidFrom(file)) {
            return pid;
        }
        std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
}

char processState(pid_t pid) {
    for (const ProcessEntry& process : listProcesses()) {
        if (process.pid == pid) {
            return process.state;
        }
    }
    return '?';
}

std::vector<std::string> scriptWith(const std::vector<std::string>& actions, const fs::path& pidFile) {
    std::vector<std::string> script;
    for (const std::string& action : actions) {
        script.push_back(replaced(replaced(action, "{pid}", pidFile.string()), "{line}",
                                  (pidFile.parent_path() / "line.txt").string()));
    }
    return script;
}

}  // namespace kovira::test
