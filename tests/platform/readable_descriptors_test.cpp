// The terminal wait's select(): a host may hold more descriptors than
// FD_SETSIZE, and its set is sized for the highest one it is given.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/pipe.h"
#include "platform/posix/readable_descriptors.h"
#include "posix/file_descriptor.h"

namespace kovira {
namespace {

using namespace std::chrono_literals;

// A descriptor numbered `at` or above for the pipe's read end; none when the limit forbids it.
std::optional<FileDescriptor> numberedFrom(const Pipe& pipe, int at) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max <= static_cast<rlim_t>(at) + 1) {
        return std::nullopt;
    }
    if (limit.rlim_cur <= static_cast<rlim_t>(at) + 1) {
        limit.rlim_cur = static_cast<rlim_t>(at) + 2;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return std::nullopt;
        }
    }
    FileDescriptor high(fcntl(pipe.readEnd.get(), F_DUPFD_CLOEXEC, at));
    if (!high.isValid()) {
        return std::nullopt;
    }
    return high;
}

// What this shows: each descriptor's answer is its own, in the order given,
// with data, at end of file, and with nothing yet; negative ones are skipped;
// the limit ends a wait on nothing; and a descriptor far above FD_SETSIZE
// (the sanitizers catch a set too small for it) is seen like the others.
TEST(ReadableDescriptors, EachDescriptorAnswersForItself) {
    Pipe withData;
    Pipe empty;
    Pipe ended;
    const char byte = 1;
    ASSERT_EQ(write(withData.writeEnd.get(), &byte, 1), 1);
    ended.writeEnd.close();

    const auto answer = readableDescriptors({empty.readEnd.get(), -1, withData.readEnd.get(), ended.readEnd.get()},
                                            0ms);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, (std::vector<bool>{false, false, true, true}));

    const auto nothing = readableDescriptors({empty.readEnd.get()}, 10ms);
    ASSERT_TRUE(nothing.has_value());
    EXPECT_EQ(*nothing, std::vector<bool>{false});

    const std::optional<FileDescriptor> high = numberedFrom(withData, FD_SETSIZE + 500);
    if (!high) {
        GTEST_SKIP() << "no descriptor above FD_SETSIZE under this limit";
    }
    const auto beyond = readableDescriptors({empty.readEnd.get(), high->get()}, std::nullopt);
    ASSERT_TRUE(beyond.has_value());
    EXPECT_EQ(*beyond, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace kovira
