// How long the host waits for the app to quit after it has applied its result.
#pragma once

#include <chrono>

namespace kovira {

// About a minute: long enough for an app that is saving the user's work, short
// enough that the host gets its window back from one that never quits. An app
// still running then is left to run and reaped in the background.
extern const std::chrono::milliseconds kAppExitWait;

}  // namespace kovira
