// Releases on a thread of their own: the caller goes on at once, the release
// runs elsewhere with every signal blocked, and waiting for them sees them end.
#include "ipc/background_release.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/posix_shared_image_buffer.h"
#include "tests/support/process_probe.h"

namespace kovira {
namespace {

// Records where and how it was destroyed.
struct Witness {
    std::thread::id* destroyedOn;
    bool* signalsBlocked;
    ~Witness() {
        *destroyedOn = std::this_thread::get_id();
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        *signalsBlocked = sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1 &&
                          sigismember(&mask, SIGUSR1) == 1;
    }
};

// What this shows: the caller returns while the release is still held up (it
// waits for the caller's go), the release then runs on another thread with
// every signal blocked, and the wait for releases returns only after it ended.
TEST(BackgroundRelease, RunsElsewhereAndCanBeWaitedFor) {
    std::promise<void> go;
    std::shared_future<void> goSignal = go.get_future().share();
    std::atomic<bool> ended = false;
    std::thread::id destroyedOn;
    bool signalsBlocked = false;
    auto witness = std::make_unique<Witness>(Witness{&destroyedOn, &signalsBlocked});

    releaseInBackground([goSignal, &ended] {
        goSignal.wait();
        ended = true;
    });
    releaseInBackground(std::move(witness));
    EXPECT_FALSE(ended) << "the caller waited for the release";

    go.set_value();
    waitForBackgroundReleases();
    EXPECT_TRUE(ended);
    EXPECT_NE(destroyedOn, std::thread::id{});
    EXPECT_NE(destroyedOn, std::this_thread::get_id());
    EXPECT_TRUE(signalsBlocked);
}

// What this shows: many segments given back one after another leave no
// descriptor or segment behind once the releases have ended.
TEST(BackgroundRelease, SegmentsGoWithTheirDescriptors) {
    const test::ResourceSnapshot before;
    for (int round = 0; round < 40; ++round) {
        auto segment = std::make_unique<PosixSharedImageBuffer>(std::size_t{1} << 20);
        segment->fill({});
        releaseInBackground(std::move(segment));
    }
    waitForBackgroundReleases();
    EXPECT_EQ(before.leftovers(0), "");
}

}  // namespace
}  // namespace kovira
