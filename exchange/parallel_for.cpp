// Independent pieces of one loop on plain threads, joined before returning.
#include "exchange/parallel_for.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace kovira {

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
    const std::size_t perThread = count / threads;
    const std::size_t remainder = count % threads;
    const auto pieceStart = [&](std::size_t piece) { return piece * perThread + std::min(piece, remainder); };

    std::vector<std::thread> workers;
    std::vector<std::size_t> leftOver;
    try {
        workers.reserve(threads - 1);
        leftOver.reserve(threads - 1);
    } catch (...) {
        body(0, count);
        return;
    }
    for (std::size_t piece = 1; piece < threads; ++piece) {
        try {
            workers.emplace_back(body, pieceStart(piece), pieceStart(piece + 1));
        } catch (const std::system_error&) {
            leftOver.push_back(piece);
        }
    }
    body(0, pieceStart(1));
    for (const std::size_t piece : leftOver) {
        body(pieceStart(piece), pieceStart(piece + 1));
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
}

}  // namespace kovira
