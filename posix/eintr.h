// Repeats a system call that a signal interrupted. Never used for close:
// a close that reports EINTR has already released the descriptor.
#pragma once

#include <cerrno>

namespace kovira {

template <typename Call>
auto retryOnEintr(Call call) {
    auto result = call();
    while (result == -1 && errno == EINTR) {
        result = call();
    }
    return result;
}

}  // namespace kovira
