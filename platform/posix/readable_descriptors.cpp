// select() with a set as large as the highest descriptor needs: a host may
// hold more than FD_SETSIZE descriptors, and FD_SET beyond it writes out of bounds.
#if defined(__APPLE__)
// The select() that takes any number of descriptors, not only FD_SETSIZE.
#define _DARWIN_UNLIMITED_SELECT 1
#endif
#include "platform/posix/readable_descriptors.h"

#include <sys/select.h>
#include <sys/time.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <type_traits>

namespace kovira {

namespace {

using Word = std::make_unsigned_t<fd_mask>;

std::size_t wordOf(int descriptor) noexcept {
    return static_cast<std::size_t>(descriptor) / NFDBITS;
}

fd_mask bitOf(int descriptor) noexcept {
    return static_cast<fd_mask>(Word{1} << (static_cast<unsigned>(descriptor) % NFDBITS));
}

}  // namespace

std::optional<std::vector<bool>> readableDescriptors(std::initializer_list<int> descriptors,
                                                     std::optional<std::chrono::milliseconds> limit) {
    const int highest = descriptors.size() == 0 ? -1 : std::max(descriptors);
    std::vector<fd_mask> set(highest < 0 ? 1 : wordOf(highest) + 1, 0);
    for (const int descriptor : descriptors) {
        if (descriptor >= 0) {
            set[wordOf(descriptor)] |= bitOf(descriptor);
        }
    }
    timeval timeout{};
    if (limit) {
        const auto left = std::max(*limit, std::chrono::milliseconds{0});
        timeout.tv_sec = static_cast<decltype(timeout.tv_sec)>(left.count() / 1000);
        timeout.tv_usec = static_cast<decltype(timeout.tv_usec)>(left.count() % 1000 * 1000);
    }
    // The system reads and writes only the words up to the highest descriptor's.
    const int ready = ::select(highest + 1, reinterpret_cast<fd_set*>(set.data()), nullptr, nullptr,
                               limit ? &timeout : nullptr);
    std::vector<bool> readable(descriptors.size(), false);
    if (ready < 0) {
        return errno == EINTR ? std::optional(readable) : std::nullopt;
    }
    std::size_t index = 0;
    for (const int descriptor : descriptors) {
        readable[index++] = descriptor >= 0 && (set[wordOf(descriptor)] & bitOf(descriptor)) != 0;
    }
    return readable;
}

}  // namespace kovira
