// How far the filling of a segment has come, for a thread that works on the
// segment while other threads still fill it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

namespace kovira {

class FillProgress {
public:
    FillProgress() = default;
    FillProgress(const FillProgress&) = delete;
    FillProgress& operator=(const FillProgress&) = delete;

    // The bytes [first, last) are written; pieces may come in any order, from
    // any thread. A piece that cannot be noted for want of memory counts only
    // once the filling has finished whole.
    void markWritten(std::uint64_t first, std::uint64_t last) noexcept;
    // No more pieces come; `whole` when every byte was written.
    void finish(bool whole) noexcept;
    // Blocks until every byte before `end` is written: true then, false once
    // the filling has finished without them.
    bool waitUntilWritten(std::uint64_t end);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t written_ = 0;                       // every byte before it is written
    std::map<std::uint64_t, std::uint64_t> ahead_;    // written pieces past a gap: first to last
    bool finished_ = false;
    bool whole_ = false;
};

}  // namespace kovira
