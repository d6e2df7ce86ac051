// The filling thread, joined on every way out.
#include "ipc/followed_fill.h"

#include <exception>
#include <system_error>
#include <thread>

namespace kovira {

void fillFollowed(SharedImageBuffer& buffer, const SegmentWriter& write,
                  const std::function<void(FillProgress&)>& follow) {
    FillProgress progress;
    std::exception_ptr fillFailure;
    const auto fill = [&]() noexcept {
        try {
            buffer.fill([&](std::size_t begin, std::size_t end) {
                write(begin, end);
                progress.markWritten(begin, end);
            });
            progress.finish(true);
        } catch (...) {
            fillFailure = std::current_exception();
            progress.finish(false);
        }
    };
    std::exception_ptr followFailure;
    {
        // Joined on every way out of this block, the follower's failure included.
        struct Joined {
            std::thread thread;
            ~Joined() {
                if (thread.joinable()) {
                    thread.join();
                }
            }
        } filler;
        try {
            filler.thread = std::thread(fill);
        } catch (const std::system_error&) {
            fill();
        }
        try {
            follow(progress);
        } catch (...) {
            followFailure = std::current_exception();
        }
    }
    if (fillFailure) {
        std::rethrow_exception(fillFailure);
    }
    if (followFailure) {
        std::rethrow_exception(followFailure);
    }
}

}  // namespace kovira
