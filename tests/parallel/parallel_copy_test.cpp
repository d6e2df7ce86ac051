#include "parallel/parallel_copy.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace kovira {
namespace {

std::vector<std::uint8_t> pattern(std::size_t bytes, std::uint8_t seed) {
    std::vector<std::uint8_t> buffer(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
        buffer[i] = static_cast<std::uint8_t>(i * 131 + (i >> 11) + seed);
    }
    return buffer;
}

// A new shared-memory object, as the exchange segment is, so the copy meets fresh pages.
class FreshMapping {
public:
    explicit FreshMapping(std::size_t size) : size_(size) {
        const std::string name = "/kovira-paralleltest-" + std::to_string(::getpid());
        descriptor_ = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ::shm_unlink(name.c_str());
        if (descriptor_ >= 0 && ::ftruncate(descriptor_, static_cast<off_t>(size)) == 0) {
            void* address = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor_, 0);
            data_ = address == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(address);
        }
    }
    FreshMapping(const FreshMapping&) = delete;
    FreshMapping& operator=(const FreshMapping&) = delete;
    ~FreshMapping() {
        if (data_ != nullptr) {
            ::munmap(data_, size_);
        }
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    std::uint8_t* data() const { return data_; }

private:
    std::size_t size_;
    int descriptor_ = -1;
    std::uint8_t* data_ = nullptr;
};

struct CopyCase {
    std::size_t bytes;
    std::size_t destinationOffset;  // from a page boundary
    std::size_t sourceOffset;
};

std::string describe(const CopyCase& copy) {
    return std::to_string(copy.bytes) + " bytes to page offset " + std::to_string(copy.destinationOffset) +
           " from offset " + std::to_string(copy.sourceOffset);
}

// The cases below the threshold first.
constexpr std::size_t kCopyCasesOnOneThread = 3;
const CopyCase kCopyCases[] = {
    {0, 0, 0},
    {1, 3, 5},
    {kParallelCopyThreshold - 1, 48, 0},
    {kParallelCopyThreshold, 0, 0},
    {kParallelCopyThreshold + 1, 80, 7},
    {3 * kParallelCopyThreshold + 4095, 4095, 1},
    {25 * 1000 * 1000 + 17, 96, 3},
};

// What this shows: into a fresh shared mapping at any offset, the copy leaves memcpy's bytes and
// touches nothing beyond the destination range.
TEST(CopyInParallel, GivesMemcpysBytesInAFreshMapping) {
    for (const CopyCase& copy : kCopyCases) {
        const std::size_t mappingSize = copy.destinationOffset + copy.bytes + 4096;
        const FreshMapping mapping(mappingSize);
        ASSERT_NE(mapping.data(), nullptr) << describe(copy);
        const std::vector<std::uint8_t> source = pattern(copy.sourceOffset + copy.bytes + 1, 1);
        copyInParallel(mapping.data() + copy.destinationOffset, source.data() + copy.sourceOffset, copy.bytes);
        EXPECT_EQ(std::memcmp(mapping.data() + copy.destinationOffset, source.data() + copy.sourceOffset, copy.bytes), 0)
            << describe(copy);
        const std::vector<std::uint8_t> zeros(4096, 0);
        EXPECT_EQ(std::memcmp(mapping.data(), zeros.data(), copy.destinationOffset), 0) << describe(copy) << ": head";
        EXPECT_EQ(std::memcmp(mapping.data() + copy.destinationOffset + copy.bytes, zeros.data(), 4096), 0)
            << describe(copy) << ": tail";
    }
}

// What this shows: the copy back out of a mapping into ordinary memory gives memcpy's bytes too.
TEST(CopyInParallel, GivesMemcpysBytesOutOfAMapping) {
    for (const CopyCase& copy : kCopyCases) {
        const FreshMapping mapping(copy.sourceOffset + copy.bytes + 1);
        ASSERT_NE(mapping.data(), nullptr) << describe(copy);
        const std::vector<std::uint8_t> content = pattern(copy.sourceOffset + copy.bytes + 1, 2);
        std::memcpy(mapping.data(), content.data(), content.size());
        std::vector<std::uint8_t> destination = pattern(copy.destinationOffset + copy.bytes + 64, 3);
        const std::vector<std::uint8_t> before = destination;
        copyInParallel(destination.data() + copy.destinationOffset, mapping.data() + copy.sourceOffset, copy.bytes);
        std::vector<std::uint8_t> expected = before;
        if (copy.bytes != 0) {
            std::memcpy(expected.data() + copy.destinationOffset, content.data() + copy.sourceOffset, copy.bytes);
        }
        EXPECT_TRUE(destination == expected) << describe(copy);
    }
}

// The copies that bring samples into range give exactly what a
// sample-by-sample reference gives for each of `cases`, leave a last partial
// sample as it was sent, and write nothing beyond the range.
void expectReferenceSamplesInRange(std::span<const CopyCase> cases) {
    struct Kind {
        const char* name;
        std::size_t sampleBytes;
        void (*copy)(void*, const void*, std::size_t);
        std::uint32_t (*reference)(std::uint32_t);
    };
    const Kind kinds[] = {
        {"16-bit clamped to 32768", 2,
         [](void* to, const void* from, std::size_t n) { copyClampedInParallel(to, from, n, 32768); },
         [](std::uint32_t sample) { return sample > 32768u ? 32768u : sample; }},
        {"16-bit clamped to 32768 on one thread", 2,
         [](void* to, const void* from, std::size_t n) { copyClamped(to, from, n, 32768); },
         [](std::uint32_t sample) { return sample > 32768u ? 32768u : sample; }},
    };
    for (const Kind& kind : kinds) {
        for (const CopyCase& copy : cases) {
            SCOPED_TRACE(std::string(kind.name) + ", " + describe(copy));
            const std::vector<std::uint8_t> source = pattern(copy.sourceOffset + copy.bytes + 8, 5);
            std::vector<std::uint8_t> destination(copy.destinationOffset + copy.bytes + 64, 0xEE);
            kind.copy(destination.data() + copy.destinationOffset, source.data() + copy.sourceOffset, copy.bytes);

            std::vector<std::uint8_t> expected(destination.size(), 0xEE);
            const std::size_t whole = copy.bytes / kind.sampleBytes * kind.sampleBytes;
            for (std::size_t at = 0; at < whole; at += kind.sampleBytes) {
                std::uint32_t sample = 0;
                std::memcpy(&sample, source.data() + copy.sourceOffset + at, kind.sampleBytes);
                sample = kind.reference(sample);
                std::memcpy(expected.data() + copy.destinationOffset + at, &sample, kind.sampleBytes);
            }
            std::memcpy(expected.data() + copy.destinationOffset + whole, source.data() + copy.sourceOffset + whole,
                        copy.bytes - whole);
            EXPECT_TRUE(destination == expected);
        }
    }
}

// What this shows: below the size that brings in threads, the range copies
// match the reference at every size and offset of the copy table.
TEST(CopyInRange, OneThreadGivesTheReferenceSamples) {
    expectReferenceSamplesInRange(std::span(kCopyCases).first(kCopyCasesOnOneThread));
}

// What this shows: shared out over threads, the range copies match the
// reference at any offset: a thread's slice never splits a sample, also when
// the destination is not aligned.
TEST(CopyInRange, ThreadsGiveTheReferenceSamplesAtAnyOffset) {
    expectReferenceSamplesInRange(std::span(kCopyCases).subspan(kCopyCasesOnOneThread));
}

}  // namespace
}  // namespace kovira
