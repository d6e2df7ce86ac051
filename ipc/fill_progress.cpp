// The written prefix of a segment, grown as pieces arrive out of order.
#include "ipc/fill_progress.h"

#include <algorithm>

namespace kovira {

void FillProgress::markWritten(std::uint64_t first, std::uint64_t last) noexcept {
    if (first >= last) {
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        if (first > written_) {
            try {
                std::uint64_t& end = ahead_[first];
                end = std::max(end, last);
            } catch (...) {
            }
            return;
        }
        written_ = std::max(written_, last);
        // Pieces that waited behind the gap join the prefix once it reaches them.
        for (auto next = ahead_.begin(); next != ahead_.end() && next->first <= written_; next = ahead_.erase(next)) {
            written_ = std::max(written_, next->second);
        }
    }
    changed_.notify_all();
}

void FillProgress::finish(bool whole) noexcept {
    {
        const std::lock_guard lock(mutex_);
        finished_ = true;
        whole_ = whole;
    }
    changed_.notify_all();
}

bool FillProgress::waitUntilWritten(std::uint64_t end) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return written_ >= end || finished_; });
    return written_ >= end || whole_;
}

}  // namespace kovira
