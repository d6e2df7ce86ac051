// A thread that may outlive the host's call into the module.
#pragma once

#include <functional>

namespace kovira {

// Starts `work` on a new, detached thread. The module is pinned first (the
// host may unload it once its call has returned, while the thread still runs;
// a failed pin means the code is in the main program), and the thread starts
// with every signal blocked: the host's handlers run on the host's threads,
// and the work is never interrupted. Throws what std::thread throws when no
// thread can be had.
void startModuleThread(std::function<void()> work);

}  // namespace kovira
