#include "parallel/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kovira {
namespace {

struct SplitCase {
    std::size_t count;
    std::size_t minPerThread;
    unsigned maxThreads;
};

std::string describe(const SplitCase& split) {
    return "count " + std::to_string(split.count) + ", at least " + std::to_string(split.minPerThread) +
           " a thread, at most " + std::to_string(split.maxThreads) + " threads";
}

// What this shows: every index is handed to the body exactly once, whatever the split.
TEST(ParallelFor, CoversEveryIndexOnce) {
    const SplitCase cases[] = {
        {0, 1, 8},        {1, 1, 8},       {7, 1, 8},   {1000, 1, 8},      {1000, 10, 3},
        {1000, 1000, 8},  {1000, 999, 8},  {1000, 0, 8}, {1000, 1, 0},     {123457, 64, 15},
        {65536 * 3, 65536, 64},
    };
    for (const SplitCase& split : cases) {
        std::vector<std::atomic<int>> visits(split.count);
        parallelFor(split.count, split.minPerThread, split.maxThreads, [&](std::size_t begin, std::size_t end) {
            ASSERT_LE(begin, end);
            ASSERT_LE(end, split.count);
            for (std::size_t index = begin; index < end; ++index) {
                visits[index].fetch_add(1, std::memory_order_relaxed);
            }
        });
        for (std::size_t index = 0; index < split.count; ++index) {
            ASSERT_EQ(visits[index].load(), 1) << describe(split) << ": index " << index;
        }
    }
}

// What this shows: small jobs stay on the calling thread, large ones use no more threads than allowed.
TEST(ParallelFor, ThreadsFollowTheWorkAndTheLimit) {
    struct ThreadCase {
        SplitCase split;
        std::size_t maxDistinctThreads;
        bool callerOnly;
    };
    const ThreadCase cases[] = {
        {{100, 64, 8}, 1, true},
        {{127, 64, 8}, 1, true},
        {{100000, 1, 1}, 1, true},
        {{100000, 1, 3}, 3, false},
        {{100000, 1000, 8}, 8, false},
    };
    for (const ThreadCase& threadCase : cases) {
        std::mutex mutex;
        std::set<std::thread::id> seen;
        parallelFor(threadCase.split.count, threadCase.split.minPerThread, threadCase.split.maxThreads,
                    [&](std::size_t, std::size_t) {
                        const std::lock_guard lock(mutex);
                        seen.insert(std::this_thread::get_id());
                    });
        EXPECT_LE(seen.size(), threadCase.maxDistinctThreads) << describe(threadCase.split);
        if (threadCase.callerOnly) {
            EXPECT_EQ(seen, std::set<std::thread::id>{std::this_thread::get_id()}) << describe(threadCase.split);
        }
    }
}

// What this shows: the count of cores is never 0, so callers can divide by it.
TEST(ParallelFor, AvailableCoresIsAtLeastOne) {
    EXPECT_GE(availableCores(), 1u);
}

}  // namespace
}  // namespace kovira
