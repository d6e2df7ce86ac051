// Independent pieces of one loop on plain threads, joined before returning.
#include "parallel/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace kovira {

namespace {

// More pieces than threads, handed out as threads come free: on a machine
// where other work holds some cores, the free ones take over their share.
constexpr std::size_t kPiecesPerThread = 4;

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
    const std::size_t pieceSize = (count + threads * kPiecesPerThread - 1) / (threads * kPiecesPerThread);
    const std::size_t pieces = (count + pieceSize - 1) / pieceSize;
    std::atomic<std::size_t> nextPiece{0};
    const auto work = [&] {
        for (std::size_t piece = nextPiece.fetch_add(1, std::memory_order_relaxed); piece < pieces;
             piece = nextPiece.fetch_add(1, std::memory_order_relaxed)) {
            body(piece * pieceSize, std::min(count, (piece + 1) * pieceSize));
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
