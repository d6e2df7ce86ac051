#include "ipc/fill_progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace kovira {
namespace {

using Piece = std::pair<std::uint64_t, std::uint64_t>;

// What this shows: only the unbroken run of written bytes from 0 counts,
// however the pieces arrive; a filling that finished short keeps every wait
// past the gap from blocking, and one that finished whole satisfies them all.
TEST(FillProgress, CountsTheWrittenRunFromTheStart) {
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
        std::uint64_t written;  // the run from 0
    };
    const Case cases[] = {
        {"nothing", {}, 0},
        {"in order", {{0, 10}, {10, 25}, {25, 40}}, 40},
        {"reversed", {{25, 40}, {10, 25}, {0, 10}}, 40},
        {"a gap", {{0, 10}, {12, 40}}, 10},
        {"the gap filled last", {{30, 40}, {0, 10}, {20, 30}, {10, 20}}, 40},
        {"overlapping and empty", {{5, 5}, {0, 8}, {4, 12}, {12, 12}, {20, 30}}, 12},
        {"nothing from 0", {{1, 50}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FillProgress progress;
        for (const auto& [first, last] : c.pieces) {
            progress.markWritten(first, last);
        }
        progress.finish(false);
        EXPECT_TRUE(progress.waitUntilWritten(c.written));
        EXPECT_FALSE(progress.waitUntilWritten(c.written + 1));

        FillProgress whole;
        for (const auto& [first, last] : c.pieces) {
            whole.markWritten(first, last);
        }
        whole.finish(true);
        EXPECT_TRUE(whole.waitUntilWritten(c.written + 1000));
    }
}

// What this shows: a waiter returns only once every byte before its end has
// been written by the filling threads (their writes are visible to it), and
// a waiter left behind a piece that never comes is released by the finish.
TEST(FillProgress, WaitersSeeWhatTheFillersWrote) {
    constexpr std::size_t kPieces = 400;
    constexpr std::uint64_t kPieceBytes = 64;
    std::vector<std::uint8_t> segment(kPieces * kPieceBytes, 0);
    std::vector<std::size_t> order(kPieces);
    for (std::size_t index = 0; index < kPieces; ++index) {
        order[index] = index;
    }
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    const std::size_t missing = kPieces - 3;  // never written

    FillProgress progress;
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> fillers;
    for (int thread = 0; thread < 4; ++thread) {
        fillers.emplace_back([&] {
            for (std::size_t at = next.fetch_add(1); at < kPieces; at = next.fetch_add(1)) {
                const std::size_t piece = order[at];
                if (piece == missing) {
                    continue;
                }
                std::fill_n(segment.begin() + static_cast<std::ptrdiff_t>(piece * kPieceBytes), kPieceBytes,
                            std::uint8_t{1});
                progress.markWritten(piece * kPieceBytes, (piece + 1) * kPieceBytes);
            }
        });
    }
    for (std::size_t piece = 0; piece < missing; ++piece) {
        ASSERT_TRUE(progress.waitUntilWritten((piece + 1) * kPieceBytes));
        // Read without a lock: the wait's own ordering is what makes it safe.
        ASSERT_EQ(segment[piece * kPieceBytes + kPieceBytes - 1], 1) << "piece " << piece;
    }
    std::thread finisher([&] {
        for (std::thread& filler : fillers) {
            filler.join();
        }
        progress.finish(false);
    });
    EXPECT_FALSE(progress.waitUntilWritten((missing + 1) * kPieceBytes));
    finisher.join();
}

}  // namespace
}  // namespace kovira
