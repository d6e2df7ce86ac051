// --stop-after: the run gets a pseudo-terminal of this program's as its
// controlling terminal, on which nobody sits. What the plug-in writes there is
// copied to standard error; the chooser gets an empty answer and an alert its
// Enter at once, and the given time after the wait has begun "Stop waiting"
// is pressed by the same keys a user would type: an Enter, which brings the
// offer, and an Enter that takes it.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>

#include "host/cli/command_line.h"

namespace kovira::host {

// Runs `run` in a child process in a session of its own with that terminal,
// and returns what it returned. A child ended by a signal ends this process by
// the same signal. Throws CliError when the terminal cannot be made.
int runOnOwnTerminal(std::chrono::seconds stopAfter, const std::function<int()>& run);

// Without a controlling terminal and without --stop-after, says once on
// `err` that a wait for the app has no way out but a signal.
void tellWhenAWaitHasNoWayOut(const CommandLine& commandLine, std::ostream& err);

}  // namespace kovira::host
