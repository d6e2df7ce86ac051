// Keeps the binary that holds this code mapped until the process exits.
#pragma once

namespace kovira {

// For code that outlives the call the host made into the module (a thread that
// reaps a detached app): a host may unload the module as soon as the call has
// returned. Opens the module's own file once more with RTLD_NODELETE, so a
// later dlclose leaves it mapped. False when the code is not in a loaded
// module (the main program, which is never unloaded) or it cannot be pinned.
bool pinThisModule() noexcept;

}  // namespace kovira
