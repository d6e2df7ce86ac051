// Interposes posix_spawn, and on Linux the descriptor limit's look-up that
// the app's spawn makes right before its clone, for this test binary only.
#include "tests/ipc/spawn_spy.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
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
// Read where nothing may be instrumented, so a plain flag with atomic built-ins.
bool gArmed = false;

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
        __atomic_store_n(&gArmed, false, __ATOMIC_RELEASE);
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
    __atomic_store_n(&gArmed, true, __ATOMIC_RELEASE);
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
// ends and copies all made by then. A sanitizer's runtime asks for limits
// before it is set up itself: nothing here may be instrumented, and only an
// armed spy does more than the system call.
extern "C" __attribute__((no_sanitize("address", "thread", "undefined"))) int getrlimit(
    __rlimit_resource_t resource, struct rlimit* limit) noexcept {
    if (resource == RLIMIT_NOFILE && __atomic_load_n(&kovira::test::gArmed, __ATOMIC_ACQUIRE)) {
        kovira::test::spawnArmedProgram();
    }
    return static_cast<int>(syscall(SYS_prlimit64, 0, resource, nullptr, limit));
}
#endif
