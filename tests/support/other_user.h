// Running a stretch of a test as an unprivileged user when the test runs as
// root (who may read and write anywhere), and back again.
#pragma once

#include <sys/types.h>
#include <unistd.h>

namespace kovira::test {

#if defined(__APPLE__)
inline constexpr uid_t kNobody = static_cast<uid_t>(-2);
#else
inline constexpr uid_t kNobody = 65534;
#endif

// Linux: real and effective user, so that access() answers for nobody too;
// the saved root lets becomeRoot() return. macOS has no setresuid: only the
// effective user changes there.
inline int becomeNobody() {
#if defined(__linux__)
    return ::setresuid(kNobody, kNobody, 0);
#else
    return ::seteuid(kNobody);
#endif
}

inline int becomeRoot() {
#if defined(__linux__)
    return ::setresuid(0, 0, 0);
#else
    return ::seteuid(0);
#endif
}

}  // namespace kovira::test
