// The hand-over behind the wait window, with a stand-in for the window's modal
// loop that, like AppKit's, serves work posted to it and may end early.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/modal_wait.h"

namespace kovira {
namespace {

using namespace std::chrono_literals;

// A modal loop of its own: sleeps until woken, then serves the wait; ends when
// the wait says the worker finished, or after `endEarlyAfter` wake-ups.
class FakeModalLoop {
public:
    void wake() {
        std::lock_guard lock(mutex_);
        ++wakeUps_;
        changed_.notify_all();
    }
    void run(ModalWait& wait, int endEarlyAfter) {
        ++runs;
        int seen = 0;
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait_for(lock, 20ms, [&] { return wakeUps_ > seen; });
            seen = wakeUps_;
            lock.unlock();
            const bool finished = wait.serve();
            lock.lock();
            if (finished || --endEarlyAfter == 0) {
                return;
            }
        }
    }
    std::atomic<int> runs{0};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int wakeUps_ = 0;
};

enum class Loop { None, Modal, ModalEndingEarly };

struct Case {
    const char* name;
    Loop loop;
    bool workerFirst;
};

constexpr Case kCases[] = {
    {"no loop, worker first", Loop::None, true},
    {"no loop, main thread first", Loop::None, false},
    {"modal loop, worker first", Loop::Modal, true},
    {"modal loop, main thread first", Loop::Modal, false},
    {"loop ending early, worker first", Loop::ModalEndingEarly, true},
    {"loop ending early, main thread first", Loop::ModalEndingEarly, false},
};

// What this shows: the wait returns only after the worker finished, in either
// order and however often the loop ends early; work the worker hands over
// runs on the waiting thread before the worker goes on; the wait can be used again.
TEST(ModalWait, EndsOnlyWhenTheWorkerFinished) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeModalLoop loop;
        ModalWait wait(c.loop == Loop::None ? std::function<void()>{} : [&loop] { loop.wake(); });
        for (int start = 0; start < 3; ++start) {
            std::atomic<bool> workerDone{false};
            std::thread::id ranOn;
            bool taskSeenByWorker = false;
            const std::thread::id mainThread = std::this_thread::get_id();
            std::thread worker([&] {
                if (!c.workerFirst) {
                    std::this_thread::sleep_for(30ms);
                }
                bool ran = false;
                wait.runOnWaitingThread([&] {
                    ranOn = std::this_thread::get_id();
                    ran = true;
                });
                taskSeenByWorker = ran;
                std::this_thread::sleep_for(10ms);
                workerDone = true;
                wait.finish();
            });
            if (c.workerFirst) {
                std::this_thread::sleep_for(30ms);
            }
            std::function<void()> runLoop;
            if (c.loop != Loop::None) {
                const int endEarlyAfter = c.loop == Loop::ModalEndingEarly ? 1 : -1;
                runLoop = [&loop, &wait, endEarlyAfter] { loop.run(wait, endEarlyAfter); };
            }
            wait.wait(runLoop);
            EXPECT_TRUE(workerDone) << "the wait ended before the worker finished, start " << start;
            worker.join();
            EXPECT_TRUE(taskSeenByWorker);
            EXPECT_EQ(ranOn, mainThread);
        }
        if (c.loop != Loop::None) {
            EXPECT_GE(loop.runs, 3);
        }
    }
}

// What this shows: a worker that only finishes (no hand-over) also ends a loop
// that is woken through the wake-up hook alone, and a finish on the main thread
// before the wait (no worker at all) makes the wait return at once.
TEST(ModalWait, FinishAloneWakesTheLoop) {
    FakeModalLoop loop;
    ModalWait wait([&loop] { loop.wake(); });
    std::thread worker([&wait] {
        std::this_thread::sleep_for(20ms);
        wait.finish();
    });
    wait.wait([&] { loop.run(wait, -1); });
    worker.join();

    wait.finish();
    wait.wait([&] { loop.run(wait, -1); });
}

enum class WorkerEnds { BeforeTheWait, AfterAHandOverBeforeTheWait, DuringTheLoop };

// What this shows: the worker wakes the loop only while the wait runs it. A
// worker that handed over or finished before the wait began posts nothing,
// so nothing is left in a host's loop to run once the Start has returned; one
// that finishes while the loop runs wakes it. A stray wake-up fails the case
// whatever order a pause made likely.
TEST(ModalWait, WakesTheLoopOnlyWhileItRuns) {
    struct Case {
        const char* name;
        WorkerEnds ends;
    };
    const Case cases[] = {
        {"finished before the wait", WorkerEnds::BeforeTheWait},
        {"handed over and finished before the wait", WorkerEnds::AfterAHandOverBeforeTheWait},
        {"finished during the loop", WorkerEnds::DuringTheLoop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeModalLoop loop;
        std::atomic<bool> waiting{false};
        std::atomic<int> wakeUps{0};
        std::atomic<int> strayWakeUps{0};
        ModalWait wait([&] {
            ++wakeUps;
            strayWakeUps += waiting ? 0 : 1;
            loop.wake();
        });
        std::thread worker([&] {
            // Once the loop has begun, not merely been asked for.
            while (c.ends == WorkerEnds::DuringTheLoop && loop.runs == 0) {
                std::this_thread::sleep_for(1ms);
            }
            if (c.ends == WorkerEnds::AfterAHandOverBeforeTheWait) {
                wait.runOnWaitingThread([] {});
            }
            wait.finish();
        });
        if (c.ends == WorkerEnds::BeforeTheWait) {
            worker.join();
        } else if (c.ends == WorkerEnds::AfterAHandOverBeforeTheWait) {
            std::this_thread::sleep_for(50ms);
        }
        waiting = true;
        wait.wait([&] { loop.run(wait, -1); });
        waiting = false;
        if (worker.joinable()) {
            worker.join();
        }
        EXPECT_EQ(strayWakeUps, 0);
        if (c.ends == WorkerEnds::DuringTheLoop) {
            EXPECT_GE(wakeUps, 1);
        }
    }
}

}  // namespace
}  // namespace kovira
