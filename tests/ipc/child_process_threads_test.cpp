// The app's handle where other threads are involved: detach's background
// reaper and signals that interrupt the blocked worker thread.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

#include "tests/ipc/child_process_fixture.h"

namespace kovira::test {
namespace {

namespace fs = std::filesystem;

std::atomic<int> gSignalsHandled{0};

void countSignal(int) {
    gSignalsHandled.fetch_add(1);
}

// Installs a no-op handler without SA_RESTART, so blocking calls see EINTR,
// and keeps signalling `target` until stopped.
class SignalRain {
public:
    explicit SignalRain(pthread_t target) : target_(target) {
        struct sigaction action {};
        action.sa_handler = countSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGUSR1, &action, &previous_);
        sender_ = std::thread([this] {
            while (!stop_.load()) {
                pthread_kill(target_, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    SignalRain(const SignalRain&) = delete;
    SignalRain& operator=(const SignalRain&) = delete;
    ~SignalRain() {
        stop_.store(true);
        sender_.join();
        sigaction(SIGUSR1, &previous_, nullptr);
    }

private:
    pthread_t target_;
    struct sigaction previous_ {};
    std::atomic<bool> stop_{false};
    std::thread sender_;
};

using ChildProcessThreadsTest = ChildProcessTest;

// What this shows: signals delivered to the thread blocked in the status read
// or in wait do not turn into a failure: the call goes on and succeeds.
TEST_F(ChildProcessThreadsTest, InterruptedCallsStillSucceed) {
    struct Case {
        const char* name;
        std::vector<std::string> script;
        std::function<std::string(ChildProcess&)> call;
        std::string expected;
    };
    const Case cases[] = {
        {"read", {"sleep 300", "status 1", "exit 0"}, [](ChildProcess& child) { return readStatus(child, 1); }, "1"},
        {"wait", {"sleep 300", "exit 3"}, [](ChildProcess& child) { return std::to_string(child.wait()); }, "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto child = launch(c.script);
        gSignalsHandled.store(0);
        std::string result;
        {
            SignalRain rain(pthread_self());
            result = c.call(*child);
        }
        EXPECT_EQ(result, c.expected);
        EXPECT_GT(gSignalsHandled.load(), 0) << "no signal reached the blocked thread";
        if (std::string(c.name) == "read") {
            EXPECT_EQ(child->wait(), 0);
        }
    }
}

// What this shows: detaching from a running app returns at once; the app goes
// on (it is not killed when the handle goes) and is reaped in the background.
TEST_F(ChildProcessThreadsTest, DetachFromARunningAppReapsItInTheBackground) {
    const fs::path finished = file("finished.txt");
    auto child = launch({"status 0", "sleep 300", "report " + finished.string(), "exit 0"});
    ASSERT_EQ(readStatus(*child, 1), "0");
    child->detach();
    child.reset();
    EXPECT_EQ(errorText().find("abandoned"), std::string::npos) << errorText();
    ASSERT_TRUE(eventuallyInErrorText("Child process finished successfully (async)\n")) << errorText();
    EXPECT_EQ(errorText(), "Child process finished successfully (async)\n");
    EXPECT_TRUE(fs::exists(finished)) << "the detached app was cut short";
}

}  // namespace
}  // namespace kovira::test
