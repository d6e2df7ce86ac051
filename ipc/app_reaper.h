// One thread for every app that was left running: it collects each one when
// it ends, so that no zombie stays behind, and leaves a stopped app alone.
#pragma once

#include "ipc/process_handle.h"

namespace kovira {

// Takes over `process`, a child that may still run. Starts the reaper thread
// if none runs; the thread ends once it has nothing left to wait for. Writes
// one line to standard error when the app has been collected. Where no
// thread can be started, the app is killed and collected at once.
void reapWhenEnded(ProcessHandle process);

}  // namespace kovira
