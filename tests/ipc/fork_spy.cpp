// Interposes fork for this test binary only.
#include "tests/ipc/fork_spy.h"

#include <dlfcn.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>

extern char** environ;

namespace kovira::test {
namespace {

std::mutex gSpyMutex;
std::optional<std::string> gProgram;
std::atomic<pid_t> gSpawned{-1};

using Fork = pid_t (*)();

}  // namespace

void spawnOnNextFork(const std::string& program) {
    std::lock_guard lock(gSpyMutex);
    gProgram = program;
    gSpawned.store(-1);
}

pid_t lastSpawnedProgram() {
    return gSpawned.load();
}

}  // namespace kovira::test

extern "C" pid_t fork() {
    using namespace kovira::test;
    static const auto realFork = reinterpret_cast<Fork>(dlsym(RTLD_NEXT, "fork"));
    std::optional<std::string> program;
    {
        std::lock_guard lock(gSpyMutex);
        program.swap(gProgram);
    }
    if (program) {
        // posix_spawn does not come back through fork.
        char* argv[] = {program->data(), nullptr};
        pid_t pid = -1;
        if (posix_spawn(&pid, program->c_str(), nullptr, nullptr, argv, environ) == 0) {
            gSpawned.store(pid);
        }
    }
    return realFork();
}
