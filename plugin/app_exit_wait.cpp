// Compiled into each module (and test) that links the plug-in's logic, so
// that a test build of the module can wait less.
#include "plugin/app_exit_wait.h"

#ifndef KOVIRA_APP_EXIT_WAIT_MS
#define KOVIRA_APP_EXIT_WAIT_MS 60000
#endif

namespace kovira {

const std::chrono::milliseconds kAppExitWait{KOVIRA_APP_EXIT_WAIT_MS};

}  // namespace kovira
