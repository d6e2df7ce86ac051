// The host's own main loop, which a real host runs between the selectors it
// calls: on a Mac the main thread's run loop, where anything a plug-in posted
// there and left behind runs, also after the host has unloaded the plug-in.
#pragma once

#include <chrono>

namespace kovira::host {

// On the main thread: runs its run loop for `duration` where the system has one
// (Apple); elsewhere there is no loop a plug-in could post to, and it returns at once.
void runMainLoop(std::chrono::milliseconds duration);

}  // namespace kovira::host
