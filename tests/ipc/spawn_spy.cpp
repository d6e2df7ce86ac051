// Interposes posix_spawn, and on Linux the descriptor limit's look-up that
// the app's spawn makes right before its clone, for this test binary only.
#include "tests/ipc/spawn_spy.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/resource.h>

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

// The armed program, started first: whichever spawn of the app comes next.
void spawnArmedProgram() {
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
    kovira::test::spawnArmedProgram();
    return kovira::test::realSpawn()(pid, path, actions, attributes, argv, envp);
}

#if defined(__linux__)
// The app's spawn reads the descriptor limit right before it clones, its pipe
// ends and copies all made by then.
extern "C" int getrlimit(__rlimit_resource_t resource, struct rlimit* limit) noexcept {
    using GetLimit = int (*)(__rlimit_resource_t, struct rlimit*);
    static const auto real = reinterpret_cast<GetLimit>(dlsym(RTLD_NEXT, "getrlimit"));
    if (resource == RLIMIT_NOFILE) {
        kovira::test::spawnArmedProgram();
    }
    return real(resource, limit);
}
#endif
