// Whether a pseudo-terminal's master has output to read, by select():
// macOS's poll() does not support devices and reports them as POLLNVAL.
#pragma once

#include <chrono>

namespace kovira::test {

// Waits at most `limit` (again after a signal); false after it or on an error.
bool terminalReadableWithin(int descriptor, std::chrono::milliseconds limit);

}  // namespace kovira::test
