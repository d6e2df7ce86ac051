// Waiting until one of a few descriptors can be read, by select(): macOS's
// poll() does not support devices and reports a terminal as POLLNVAL, while
// select() serves terminals and pipes alike on every POSIX system.
#pragma once

#include <chrono>
#include <initializer_list>
#include <optional>
#include <vector>

namespace kovira {

// For each of `descriptors` (negative ones are skipped), whether a read would
// not block: data, end of file or a hang-up. Waits at most `limit`, for ever
// without one; all false after the limit or a signal. None on an error.
std::optional<std::vector<bool>> readableDescriptors(std::initializer_list<int> descriptors,
                                                     std::optional<std::chrono::milliseconds> limit);

}  // namespace kovira
