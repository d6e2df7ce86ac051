// Stands in for another thread of the host that starts a program at the very
// moment the plug-in starts the app: the program inherits whatever is not
// close-on-exec at that moment.
#pragma once

#include <sys/types.h>

#include <string>

namespace kovira::test {

// The next spawn of this process (posix_spawn, or the app's own spawn on
// Linux) first spawns `program` (no arguments) and remembers its pid; every
// call still reaches the real one.
void spawnOnNextSpawn(const std::string& program);
// The pid of the program spawned by the last armed call, or -1.
pid_t lastSpawnedProgram();

}  // namespace kovira::test
