// The exchange segment: its name, its errors, and what the child inherits.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/common/own_descriptors.h"
#include "posix/file_descriptor.h"
#include "ipc/ipc_exception.h"
#include "ipc/posix_shared_image_buffer.h"
#include "ipc/shared_memory.h"
#include "tests/support/child_report.h"
#include "tests/support/private_dev_shm.h"
#include "tests/support/shm_open_spy.h"
#include "tests/support/process_probe.h"

namespace kovira {
namespace {

using test::ResourceSnapshot;

class SharedMemoryTest : public ::testing::Test {
protected:
    void SetUp() override { test::takeShmOpenNames(); }
    void TearDown() override { EXPECT_EQ(resources_.leftovers(), ""); }

    static std::string errorOf(std::size_t size, SegmentKind kind) {
        try {
            PosixSharedImageBuffer buffer(size, kind);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "(no error)";
    }

    // The descriptor this process gained, if exactly one.
    int newDescriptor(const std::vector<int>& before) const {
        std::vector<int> added;
        for (int fd : app::ownDescriptors()) {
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
// digits, and its name is gone at once.
TEST_F(SharedMemoryTest, NameHasTheFixedFormatAndIsRemovedAtOnce) {
    for (int run = 0; run < 20; ++run) {
        auto buffer = std::make_unique<PosixSharedImageBuffer>(4096, SegmentKind::Named);
        const auto names = test::takeShmOpenNames();
        ASSERT_EQ(names.size(), 1u) << "run " << run;
        EXPECT_EQ(names[0].size(), 24u) << names[0];
        EXPECT_THAT(names[0], testing::MatchesRegex("/kovira-[0-9a-f]{16}"));
        // This name only: tests running beside this one make names of their own.
        EXPECT_FALSE(std::filesystem::exists("/dev/shm" + names[0])) << "run " << run;
    }
}

// What this shows: the names come from a source of the plug-in's own: the
// host's random() sequence goes on as if no segment had been made, and two
// segments made from the same host state still get different names.
TEST_F(SharedMemoryTest, NamesLeaveTheHostsRandomSequenceAlone) {
    srandom(1234);
    const long first = random();
    const long second = random();

    srandom(1234);
    PosixSharedImageBuffer one(4096, SegmentKind::Named);
    EXPECT_EQ(random(), first);
    srandom(1234);
    PosixSharedImageBuffer other(4096, SegmentKind::Named);
    EXPECT_EQ(random(), first);
    EXPECT_EQ(random(), second);

    const auto names = test::takeShmOpenNames();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(names[0], names[1]);
}

// What this shows: with standard input closed and no other descriptor left,
// the system hands out 0, which cannot be moved above the standard streams:
// the creation fails with a message that names the segment and the errno, and
// a named object's name is gone all the same.
TEST_F(SharedMemoryTest, FullDescriptorTableLeavesNoName) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer runtime opens files of its own and spins when the descriptor table is full";
#endif
    const std::string prefix = "The shared memory for the image could not be made: ";
    for (const SegmentKind kind : {SegmentKind::Named, SegmentKind::Sealed}) {
        const std::string outcome = test::runInChild([kind] {
            test::takeShmOpenNames();
            constexpr rlim_t kLimit = 64;
            const rlimit limit{kLimit, kLimit};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
                return std::string("setrlimit failed");
            }
            while (open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {
            }
            close(STDIN_FILENO);
            std::string error = "(no error)";
            try {
                PosixSharedImageBuffer buffer(4096, kind);
            } catch (const std::runtime_error& thrown) {
                error = thrown.what();
            }
            const auto names = test::takeShmOpenNames();
            if (kind == SegmentKind::Sealed) {
                return names.empty() ? error : error + ", a name was asked for";
            }
            if (names.size() != 1) {
                return "names asked for: " + std::to_string(names.size());
            }
            const bool left = std::filesystem::exists("/dev/shm" + names[0]);
            return error + (left ? ", name left" : ", no name left");
        });
        if (kind == SegmentKind::Named) {
            EXPECT_EQ(outcome, prefix + "shm_open() failed, errno = " + std::to_string(EMFILE) + ", no name left");
        } else {
            EXPECT_EQ(outcome, prefix + "memfd_create() failed, errno = " + std::to_string(EMFILE));
        }
    }
}

// What this shows: where /dev/shm has less room than a named segment, filling
// it fails with "Not enough shared memory for the image" and leaves nothing,
// instead of a mapping whose first touch kills the process; a segment that
// fits is wholly usable. Runs in a private mount namespace with a 1 MB tmpfs.
// (A sealed segment is not in /dev/shm: it takes the memory the host's own
// allocations take.)
TEST_F(SharedMemoryTest, ShortageOfSharedMemoryFailsTheFill) {
    const std::string outcome = test::runInChild([] {
        if (const std::string refused = test::usePrivateDevShm("1m"); !refused.empty()) {
            return refused;
        }
        std::string result;
        try {
            PosixSharedImageBuffer tooLarge(4 << 20, SegmentKind::Named);
            tooLarge.fill([&](std::size_t begin, std::size_t end) {
                std::memset(static_cast<char*>(tooLarge.data()) + begin, 1, end - begin);
            });
            result = "(no error)";
        } catch (const std::runtime_error& error) {
            result = error.what();
        }
        if (!std::filesystem::is_empty("/dev/shm")) {
            result += ", something left in /dev/shm";
        }
        PosixSharedImageBuffer fits(512 << 10, SegmentKind::Named);
        fits.fill({});
        std::memset(fits.data(), 1, 512 << 10);
        return result + ", a fitting one works";
    });
    if (outcome.rfind("skip: ", 0) == 0) {
        GTEST_SKIP() << outcome.substr(6);
    }
    EXPECT_EQ(outcome, "Not enough shared memory for the image, a fitting one works");
}

// What this shows: the fill hands out disjoint pieces that cover the segment
// exactly once, from several threads for a large segment, and what they write
// is what the segment holds; a segment of a few bytes is one piece.
TEST_F(SharedMemoryTest, FillWritesEveryByteOnce) {
    for (const std::size_t size : {std::size_t{100}, std::size_t{4096}, std::size_t{3} << 20,
                                   (std::size_t{24} << 20) + 17}) {
        PosixSharedImageBuffer buffer(size);
        auto* bytes = static_cast<std::uint8_t*>(buffer.data());
        std::mutex mutex;
        std::vector<std::pair<std::size_t, std::size_t>> pieces;
        std::set<std::thread::id> threads;
        buffer.fill([&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                bytes[i] = static_cast<std::uint8_t>(bytes[i] + 1 + i % 251);
            }
            std::lock_guard lock(mutex);
            pieces.emplace_back(begin, end);
            threads.insert(std::this_thread::get_id());
        });
        std::sort(pieces.begin(), pieces.end());
        std::size_t covered = 0;
        for (const auto& [begin, end] : pieces) {
            EXPECT_EQ(begin, covered) << size << " bytes";
            covered = end;
        }
        EXPECT_EQ(covered, size);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < size; ++i) {
            wrong += bytes[i] != static_cast<std::uint8_t>(1 + i % 251);
        }
        EXPECT_EQ(wrong, 0u) << size << " bytes";
        if (size < 4096 * 2) {
            EXPECT_EQ(pieces.size(), 1u) << size << " bytes";
        } else if (size > (std::size_t{16} << 20) && std::thread::hardware_concurrency() > 1) {
            EXPECT_GT(threads.size(), 1u) << size << " bytes";
        }
    }
}

// What this shows: for both kinds the mapping is readable, writable,
// zero-filled and shared through the descriptor, which stays close-on-exec in
// this process.
TEST_F(SharedMemoryTest, MappingIsZeroFilledSharedAndCloseOnExec) {
    for (const SegmentKind kind : {SegmentKind::Named, SegmentKind::Sealed}) {
        const auto before = app::ownDescriptors();
        PosixSharedImageBuffer buffer(8192, kind);
        buffer.fill({});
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
}

// What this shows: the preferred segment here is a memfd whose size is sealed
// before anyone else sees it: no name is ever asked for, shrinking and growing
// it fail with EPERM, and the seals themselves cannot be lifted; so the host
// reads it through its mapping. A named one can be resized and is read through
// the descriptor.
TEST_F(SharedMemoryTest, SealedSegmentKeepsItsSize) {
    const auto before = app::ownDescriptors();
    PosixSharedImageBuffer sealed(3 * 4096);
    EXPECT_TRUE(test::takeShmOpenNames().empty());
    const int fd = newDescriptor(before);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(test::isSegmentTarget(std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd))));
    EXPECT_FALSE(sealed.canBeResized());
    EXPECT_EQ(fcntl(fd, F_GET_SEALS), F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
    struct Attempt {
        const char* name;
        std::function<int()> call;
    };
    const Attempt attempts[] = {
        {"shrink", [fd] { return ftruncate(fd, 0); }},
        {"grow", [fd] { return ftruncate(fd, 8 * 4096); }},
        {"grow by allocation", [fd] { return fallocate(fd, 0, 0, 8 * 4096); }},
        {"lift the seals", [fd] { return fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE); }},
    };
    for (const Attempt& attempt : attempts) {
        errno = 0;
        EXPECT_EQ(attempt.call(), -1) << attempt.name;
        EXPECT_EQ(errno, EPERM) << attempt.name;
    }
    EXPECT_TRUE(sealed.isWhole());

    PosixSharedImageBuffer named(4096, SegmentKind::Named);
    EXPECT_TRUE(named.canBeResized());
}

// What this shows: a read hands out the range in order, in pieces of whole
// units, with the bytes the segment holds, for both kinds; read through the
// descriptor, a range the object has lost to a shrink fails with "Kovira app
// damaged the shared memory" instead of a signal, and holes punched in it read
// as zeros; a range outside the segment is refused.
TEST_F(SharedMemoryTest, ReadHandsOutWholeUnitsWithoutASignal) {
    constexpr std::size_t kSize = (std::size_t{3} << 20) + 4096;
    constexpr std::uint64_t kOffset = 96;
    constexpr std::uint64_t kUnit = 300;
    constexpr std::uint64_t kLength = 10000 * kUnit;
    for (const SegmentKind kind : {SegmentKind::Named, SegmentKind::Sealed}) {
        SCOPED_TRACE(kind == SegmentKind::Named ? "named" : "sealed");
        PosixSharedImageBuffer buffer(kSize, kind);
        auto* base = static_cast<std::uint8_t*>(buffer.data());
        buffer.fill([base](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                base[i] = static_cast<std::uint8_t>(i * 7 + i / 4099);
            }
        });
        const auto readAll = [&] {
            std::vector<std::uint8_t> bytes;
            buffer.read(kOffset, kLength, kUnit, [&](const std::uint8_t* piece, std::uint64_t at, std::uint64_t size) {
                EXPECT_EQ(at, bytes.size());
                EXPECT_EQ(size % kUnit, 0u);
                bytes.insert(bytes.end(), piece, piece + size);
            });
            return bytes;
        };
        const std::vector<std::uint8_t> bytes = readAll();
        ASSERT_EQ(bytes.size(), kLength);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), base + kOffset));
        EXPECT_THROW(buffer.read(kSize - 10, 11, 1, [](auto, auto, auto) {}), IpcException);

        if (buffer.canBeResized()) {
            const int fd = buffer.handle().descriptor;
            ASSERT_EQ(fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 1 << 20, 1 << 20), 0);
            const std::vector<std::uint8_t> punched = readAll();
            ASSERT_EQ(punched.size(), kLength);
            EXPECT_TRUE(std::all_of(punched.begin() + (1 << 20) - kOffset, punched.begin() + (2 << 20) - kOffset,
                                    [](std::uint8_t byte) { return byte == 0; }));
            ASSERT_EQ(ftruncate(fd, 2 << 20), 0);
            try {
                readAll();
                ADD_FAILURE() << "a read past the shrunk object's end succeeded";
            } catch (const IpcException& error) {
                EXPECT_STREQ(error.what(), "Kovira app damaged the shared memory");
            }
        }
    }
}

// What this shows: a taken name fails with EEXIST, is not retried with another
// name, and leaves no descriptor open.
TEST_F(SharedMemoryTest, NameCollisionFailsWithoutRetry) {
    test::collideOnNextShmOpen();
    EXPECT_EQ(errorOf(4096, SegmentKind::Named),
              "The shared memory for the image could not be made: shm_open() failed, errno = 17");
    EXPECT_EQ(test::takeShmOpenNames().size(), 1u) << "a second name was tried";
}

// What this shows: a size of 0 fails in mmap with EINVAL and closes the descriptor, for both kinds.
TEST_F(SharedMemoryTest, SizeZeroFailsInMmapAndClosesTheDescriptor) {
    for (const SegmentKind kind : {SegmentKind::Named, SegmentKind::Sealed}) {
        EXPECT_EQ(errorOf(0, kind), "The shared memory for the image could not be mapped: mmap() failed, errno = 22");
    }
}

// What this shows: the handle names the segment's own descriptor and size, and
// that descriptor stays close-on-exec: only a launch hands the app a copy.
TEST_F(SharedMemoryTest, HandleNamesTheCloseOnExecDescriptorAndSize) {
    const auto before = app::ownDescriptors();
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
    const auto before = app::ownDescriptors();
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
