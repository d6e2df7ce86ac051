// Interposes posix_spawn for this test binary only.
#include "tests/ipc/spawn_spy.h"

#include <dlfcn.h>
#include <spawn.h>

#include <atomic>
#include <mutex>
#include <optional>

extern char** environ;

namespace kovira::test {
namespace {

std::mutex gSpyMutex;
std::optional<std::string> gProgram;
std::atomic<pid_t> gSpawned{-1};

using Spawn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                      char* const[], char* const[]);

Spawn realSpawn() {
    static const auto real = reinterpret_cast<Spawn>(dlsym(RTLD_NEXT, "posix_spawn"));
    return real;
}

}  // namespace

void spawnOnNextSpawn(const std::string& program) {
    std::lock_guard lock(gSpyMutex);
    gProgram = program;
    gSpawned.store(-1);
}

pid_t lastSpawnedProgram() {
    return gSpawned.load();
}

}  // namespace kovira::test

extern "C" int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                           const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
    using namespace kovira::test;
    std::optional<std::string> program;
    {
        std::lock_guard lock(gSpyMutex);
        program.swap(gProgram);
    }
    if (program) {
        char* programArgv[] = {program->data(), nullptr};
        pid_t spawned = -1;
        if (realSpawn()(&spawned, program->c_str(), nullptr, nullptr, programArgv, environ) == 0) {
            gSpawned.store(spawned);
        }
    }
    return realSpawn()(pid, path, actions, attributes, argv, envp);
}
