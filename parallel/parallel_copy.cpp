// Page-aligned slices of one copy on several threads. Into a fresh shared
// mapping most of the time goes to page faults, and those run in parallel;
// past about eight threads they contend in the kernel and get no faster.
#include "parallel/parallel_copy.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "parallel/parallel_for.h"

namespace kovira {

namespace {

constexpr std::size_t kPage = 4096;
constexpr unsigned kMaxCopyThreads = 8;

}  // namespace

void copyInParallel(void* destination, const void* source, std::size_t bytes) noexcept {
    auto* to = static_cast<std::uint8_t*>(destination);
    const auto* from = static_cast<const std::uint8_t*>(source);
    if (bytes < kParallelCopyThreshold) {
        if (bytes != 0) {
            std::memcpy(to, from, bytes);
        }
        return;
    }
    // Slices end on the destination's page boundaries, so no two threads fault the same page.
    const std::size_t head = (kPage - reinterpret_cast<std::uintptr_t>(to) % kPage) % kPage;
    const std::size_t pages = (bytes - head + kPage - 1) / kPage;
    // Piece k runs from offsetOf(k) to offsetOf(k + 1); the first takes the head as well.
    const auto offsetOf = [&](std::size_t page) { return page == 0 ? 0 : std::min(bytes, head + page * kPage); };
    parallelFor(pages, kParallelCopyThreshold / 2 / kPage, std::min(kMaxCopyThreads, availableCores()),
                [&](std::size_t begin, std::size_t end) {
                    const std::size_t first = offsetOf(begin);
                    const std::size_t last = offsetOf(end);
                    std::memcpy(to + first, from + first, last - first);
                });
}

void moveInParallel(void* destination, const void* source, std::size_t bytes) noexcept {
    const auto to = reinterpret_cast<std::uintptr_t>(destination);
    const auto from = reinterpret_cast<std::uintptr_t>(source);
    const bool disjoint = to >= from ? to - from >= bytes : from - to >= bytes;
    if (disjoint) {
        copyInParallel(destination, source, bytes);
    } else {
        std::memmove(destination, source, bytes);
    }
}

}  // namespace kovira
