// Independent pieces of one loop shared out over the machine's cores with
// plain threads. Jobs too small to repay a thread stay on the calling thread.
#pragma once

#include <cstddef>
#include <functional>

namespace kovira {

// Cores this process may use; at least 1.
unsigned availableCores() noexcept;

// Calls body(begin, end) on disjoint, contiguous pieces that together cover
// [0, count) and returns when all are done. Uses at most maxThreads threads,
// the calling thread among them, and only as many as give each at least
// minPerThread items; a thread that cannot be started leaves its piece to the
// calling thread. body must not throw.
void parallelFor(std::size_t count, std::size_t minPerThread, unsigned maxThreads,
                 const std::function<void(std::size_t begin, std::size_t end)>& body) noexcept;

}  // namespace kovira
