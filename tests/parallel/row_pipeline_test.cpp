#include "parallel/row_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kovira {
namespace {

struct PipelineCase {
    std::size_t rows;
    std::optional<std::size_t> stopAt;  // the row whose produce returns false
};

// What this shows: every row is produced and then consumed once, in order,
// each in its slot only after the slot's earlier row has been consumed; a
// stop still consumes every row produced before it and nothing after;
// produce runs on the caller's thread, consume on a helper.
TEST(PipelineRows, HandsEveryRowOverInOrder) {
    const PipelineCase cases[] = {{0, {}},   {1, {}},   {2, {}},   {3, {}},     {1000, {}}, {1000, 0},
                                  {1000, 1}, {1000, 2}, {1000, 3}, {1000, 999}, {1, 0}};
    for (const PipelineCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows, stop at " + (c.stopAt ? std::to_string(*c.stopAt) : "none"));
        const std::thread::id caller = std::this_thread::get_id();
        // The row each slot holds, or none once consumed, in plain memory: consume reads what produce wrote.
        std::vector<std::optional<std::size_t>> slotRow(kPipelineSlots);
        std::atomic<std::size_t> produced{0};
        std::atomic<std::size_t> consumed{0};
        std::atomic<int> faults{0};
        std::atomic<bool> helperSeen{false};
        pipelineRows(
            c.rows,
            [&](std::size_t row, unsigned slot) noexcept {
                if (std::this_thread::get_id() != caller || slot != row % kPipelineSlots || produced.load() != row ||
                    slotRow[slot].has_value()) {
                    faults.fetch_add(1);
                }
                if (c.stopAt && row == *c.stopAt) {
                    return false;
                }
                slotRow[slot] = row;
                produced.store(row + 1);
                return true;
            },
            [&](std::size_t row, unsigned slot) noexcept {
                if (std::this_thread::get_id() != caller) {
                    helperSeen.store(true);
                }
                if (slot != row % kPipelineSlots || consumed.load() != row || slotRow[slot] != row) {
                    faults.fetch_add(1);
                }
                slotRow[slot].reset();
                consumed.store(row + 1);
            });
        const std::size_t expected = c.stopAt ? *c.stopAt : c.rows;
        EXPECT_EQ(faults.load(), 0);
        EXPECT_EQ(produced.load(), expected);
        EXPECT_EQ(consumed.load(), expected);
        if (c.rows > 1 && expected > 0) {
            EXPECT_TRUE(helperSeen.load()) << "every row was consumed on the caller's thread";
        }
    }
}

}  // namespace
}  // namespace kovira
