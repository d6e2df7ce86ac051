// The exchange segment: its name, its errors, and what the child inherits.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "ipc/file_descriptor.h"
#include "ipc/posix_shared_image_buffer.h"
#include "ipc/shared_memory.h"
#include "tests/support/shm_open_spy.h"
#include "tests/support/process_probe.h"

namespace kovira {
namespace {

using test::ResourceSnapshot;

class SharedMemoryTest : public ::testing::Test {
protected:
    void SetUp() override { test::takeShmOpenNames(); }
    void TearDown() override { EXPECT_EQ(resources_.leftovers(), ""); }

    static std::string errorOf(std::size_t size) {
        try {
            PosixSharedImageBuffer buffer(size);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "(no error)";
    }

    // The descriptor this process gained, if exactly one.
    int newDescriptor(const std::vector<int>& before) const {
        std::vector<int> added;
        for (int fd : test::openDescriptors()) {
            if (std::find(before.begin(), before.end(), fd) == before.end()) {
                added.push_back(fd);
            }
        }
        return added.size() == 1 ? added.front() : -1;
    }

    static bool isCloseOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

private:
    ResourceSnapshot resources_;
};

// What this shows: toHex writes fixed-width lower-case digits, most significant first.
TEST_F(SharedMemoryTest, ToHexWritesFixedWidthLowerCaseDigits) {
    struct Case {
        std::uint64_t value;
        std::size_t digits;
        const char* expected;
    };
    const Case cases[] = {
        {0x1A, 16, "000000000000001a"},
        {0, 16, "0000000000000000"},
        {0xFFFFFFFFFFFFFFFFull, 16, "ffffffffffffffff"},
        {0x0123456789ABCDEFull, 16, "0123456789abcdef"},
        {0x1234, 2, "34"},
        {0xABC, 0, ""},
        {0x5, 20, "00000000000000000005"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toHex(c.value, c.digits), c.expected) << "value " << c.value << ", " << c.digits << " digits";
    }
}

// What this shows: every segment is asked for once, under "/kovira-" and 16 hex
// digits whose 32-bit halves start below 8, and its name is gone at once.
TEST_F(SharedMemoryTest, NameHasTheFixedFormatAndIsRemovedAtOnce) {
    const std::regex format("/kovira-[0-7][0-9a-f]{7}[0-7][0-9a-f]{7}");
    for (int run = 0; run < 20; ++run) {
        auto buffer = std::make_unique<PosixSharedImageBuffer>(4096);
        const auto names = test::takeShmOpenNames();
        ASSERT_EQ(names.size(), 1u) << "run " << run;
        EXPECT_EQ(names[0].size(), 24u) << names[0];
        EXPECT_TRUE(std::regex_match(names[0], format)) << names[0];
        // This name only: tests running beside this one make names of their own.
        EXPECT_FALSE(std::filesystem::exists("/dev/shm" + names[0])) << "run " << run;
    }
}

// What this shows: the mapping is readable, writable, zero-filled and shared
// through the descriptor, which stays close-on-exec in this process.
TEST_F(SharedMemoryTest, MappingIsZeroFilledSharedAndCloseOnExec) {
    const auto before = test::openDescriptors();
    PosixSharedImageBuffer buffer(8192);
    const int fd = newDescriptor(before);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(isCloseOnExec(fd));
    EXPECT_EQ(std::filesystem::file_size("/proc/self/fd/" + std::to_string(fd)), 8192u);

    auto* bytes = static_cast<unsigned char*>(buffer.data());
    EXPECT_EQ(std::count(bytes, bytes + 8192, 0), 8192);
    bytes[8191] = 0x5A;
    unsigned char last = 0;
    ASSERT_EQ(pread(fd, &last, 1, 8191), 1);
    EXPECT_EQ(last, 0x5A);
}

// What this shows: a taken name fails with EEXIST, is not retried with another
// name, and leaves no descriptor open.
TEST_F(SharedMemoryTest, NameCollisionFailsWithoutRetry) {
    test::collideOnNextShmOpen();
    EXPECT_EQ(errorOf(4096), "shm_open() failed, errno = 17");
    EXPECT_EQ(test::takeShmOpenNames().size(), 1u) << "a second name was tried";
}

// What this shows: a size of 0 fails in mmap with EINVAL and closes the descriptor.
TEST_F(SharedMemoryTest, SizeZeroFailsInMmapAndClosesTheDescriptor) {
    EXPECT_EQ(errorOf(0), "mmap() failed, errno = 22");
}

// What this shows: the handle names the segment's own descriptor and size, and
// that descriptor stays close-on-exec: only a launch hands the app a copy.
TEST_F(SharedMemoryTest, HandleNamesTheCloseOnExecDescriptorAndSize) {
    const auto before = test::openDescriptors();
    PosixSharedImageBuffer buffer(1024);
    const int fd = newDescriptor(before);
    ASSERT_GE(fd, 0);
    const SegmentHandle handle = buffer.handle();
    EXPECT_EQ(handle.descriptor, fd);
    EXPECT_EQ(handle.size, 1024u);
    EXPECT_TRUE(isCloseOnExec(fd));
}

// What this shows: the mapping outlives nothing: after the buffer goes, its
// descriptor is closed (the fixture checks) and the object is freed.
TEST_F(SharedMemoryTest, DestructionClosesTheDescriptor) {
    const auto before = test::openDescriptors();
    auto buffer = std::make_unique<PosixSharedImageBuffer>(64);
    EXPECT_GE(newDescriptor(before), 0);
    buffer.reset();
    EXPECT_EQ(newDescriptor(before), -1);
}

class FileDescriptorTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(resources_.leftovers(), ""); }

private:
    ResourceSnapshot resources_;
};

// What this shows: closing twice closes once; -1 holds nothing; moving hands the descriptor over.
TEST_F(FileDescriptorTest, ClosesExactlyOnce) {
    const int raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    FileDescriptor first(raw);
    FileDescriptor second(std::move(first));
    EXPECT_EQ(first.get(), -1);
    EXPECT_EQ(second.get(), raw);

    second.close();
    EXPECT_EQ(second.get(), -1);
    EXPECT_LT(fcntl(raw, F_GETFD), 0);
    // A new descriptor may reuse the number; the second close must leave it alone.
    const int reused = open("/dev/null", O_RDONLY | O_CLOEXEC);
    second.close();
    EXPECT_GE(fcntl(reused, F_GETFD), 0) << "a second close hit descriptor " << reused;
    close(reused);
}

// What this shows: descriptor 0 is closed like any other (checked in a child,
// which may lose its standard input).
TEST_F(FileDescriptorTest, DescriptorZeroIsClosedLikeAnyOther) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        {
            FileDescriptor input(0);
        }
        _exit(fcntl(0, F_GETFD) < 0 && errno == EBADF ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace kovira
