// Independent pieces of one loop on plain threads, joined before returning.
#include "parallel/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace kovira {

namespace {

// Pieces shrink as the work runs out, from a share of what is left down to a
// small floor: the threads come free together at the end, and on a machine
// where other work holds some cores, the free ones take over their share.
constexpr std::size_t kShareDivisor = 2;
constexpr std::size_t kSmallestPieceDivisor = 16;

}  // namespace

unsigned availableCores() noexcept {
    return std::max(1u, std::thread::hardware_concurrency());
}

void parallelFor(std::size_t count, std::size_t minPerThread, unsigned maxThreads,
                 const std::function<void(std::size_t begin, std::size_t end)>& body) noexcept {
    if (count == 0) {
        return;
    }
    const std::size_t byWork = count / std::max<std::size_t>(1, minPerThread);
    const std::size_t threads = std::clamp<std::size_t>(byWork, 1, std::max(1u, maxThreads));
    if (threads == 1) {
        body(0, count);
        return;
    }
    const std::size_t smallestPiece = std::max<std::size_t>(1, minPerThread / kSmallestPieceDivisor);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        std::size_t begin = next.load(std::memory_order_relaxed);
        while (begin < count) {
            const std::size_t piece = std::max(smallestPiece, (count - begin) / (threads * kShareDivisor));
            const std::size_t end = count - begin > piece ? begin + piece : count;
            if (next.compare_exchange_weak(begin, end, std::memory_order_relaxed)) {
                body(begin, end);
                begin = next.load(std::memory_order_relaxed);
            }
        }
    };

    // A thread that cannot be started only means fewer hands: the caller takes what is left.
    std::vector<std::thread> workers;
    try {
        workers.reserve(threads - 1);
        for (std::size_t index = 1; index < threads; ++index) {
            workers.emplace_back(work);
        }
    } catch (...) {
    }
    work();
    for (std::thread& worker : workers) {
        worker.join();
    }
}

}  // namespace kovira
