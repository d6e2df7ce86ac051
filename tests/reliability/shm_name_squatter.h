// Interposes shm_open for this test binary and every module it loads (the
// binary exports the symbol): on request, the next name the plug-in asks for
// is taken by another object just before the plug-in's own call.
#pragma once

namespace kovira::test {

void squatNextSharedMemoryName();

}  // namespace kovira::test
