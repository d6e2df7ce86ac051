// Stands in for another thread of the host that starts a program at the very
// moment the plug-in forks: the program inherits whatever is not close-on-exec.
#pragma once

#include <sys/types.h>

#include <string>

namespace kovira::test {

// The next fork of this process first spawns `program` (no arguments) and
// remembers its pid; every fork still reaches the real one.
void spawnOnNextFork(const std::string& program);
// The pid of the program spawned by the last armed fork, or -1.
pid_t lastSpawnedProgram();

}  // namespace kovira::test
