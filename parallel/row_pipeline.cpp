// Two stages over rows, handed over by counters: a row's hand-over takes well
// under a microsecond, where a condition variable's wake-up could take as long
// as the row's work.
#include "parallel/row_pipeline.h"

#include <atomic>
#include <thread>

namespace kovira {

namespace {

// Until `counter` reaches `value` or the pipeline has ended: spinning briefly, then yielding the core.
void awaitAtLeast(const std::atomic<std::size_t>& counter, std::size_t value, const std::atomic<bool>& ended) noexcept {
    for (unsigned spins = 0; counter.load(std::memory_order_acquire) < value; ++spins) {
        if (ended.load(std::memory_order_acquire)) {
            return;
        }
        if (spins >= 64) {
            std::this_thread::yield();
        }
    }
}

}  // namespace

void pipelineRows(std::size_t rowCount, const std::function<bool(std::size_t row, unsigned slot)>& produce,
                  const std::function<void(std::size_t row, unsigned slot)>& consume) noexcept {
    std::atomic<std::size_t> produced{0};
    std::atomic<std::size_t> consumed{0};
    // Set once no further row will be produced.
    std::atomic<bool> ended{false};
    const auto consumeAll = [&] {
        for (std::size_t row = 0;; ++row) {
            awaitAtLeast(produced, row + 1, ended);
            // `ended` is set after the last `produced`: read again, a row produced meanwhile is not lost.
            if (produced.load(std::memory_order_acquire) <= row) {
                return;
            }
            consume(row, static_cast<unsigned>(row % kPipelineSlots));
            consumed.store(row + 1, std::memory_order_release);
        }
    };

    std::thread helper;
    try {
        if (rowCount > 1) {
            helper = std::thread(consumeAll);
        }
    } catch (...) {
    }
    for (std::size_t row = 0; row < rowCount; ++row) {
        const auto slot = static_cast<unsigned>(row % kPipelineSlots);
        if (!helper.joinable()) {
            if (!produce(row, slot)) {
                break;
            }
            consume(row, slot);
            continue;
        }
        if (row >= kPipelineSlots) {
            awaitAtLeast(consumed, row - kPipelineSlots + 1, ended);
        }
        if (!produce(row, slot)) {
            break;
        }
        produced.store(row + 1, std::memory_order_release);
    }
    ended.store(true, std::memory_order_release);
    if (helper.joinable()) {
        helper.join();
    }
}

}  // namespace kovira
