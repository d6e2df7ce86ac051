// The reference app as the plug-in runs it: a real process on a real shared-memory segment.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "posix/file_descriptor.h"
#include "tests/app/segment_builder.h"
#include "tests/app/test_samples.h"
#include "tests/support/build_paths.h"
#include "tests/support/process_probe.h"
#include "tests/support/process_runner.h"

namespace kovira::test {
namespace {

constexpr std::uint32_t kWidth = 23;
constexpr std::uint32_t kHeight = 17;
constexpr std::uint32_t kPadding = 7;
constexpr std::uint8_t kPaddingByte = 0xa5;
constexpr std::uint32_t kEdgeColumn = 15;  // columns from here on are dark

std::string appExecutable() {
    return std::string(kReferenceAppBundleDir) + "/Contents/MacOS/KoviraApp";
}

// A shared-memory object as the plug-in makes it: named at random, unlinked at once.
class SharedSegment {
public:
    explicit SharedSegment(const std::vector<std::uint8_t>& bytes) {
        const std::string name = "/reference-app-test-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(std::random_device{}());
        descriptor_ = FileDescriptor(::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
        if (!descriptor_.isValid()) {
            throw std::runtime_error("shm_open failed");
        }
        ::shm_unlink(name.c_str());
        size_ = bytes.size();
        if (::ftruncate(descriptor_.get(), static_cast<off_t>(size_)) != 0) {
            throw std::runtime_error("ftruncate failed");
        }
        address_ = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor_.get(), 0);
        if (address_ == MAP_FAILED) {
            throw std::runtime_error("mmap failed");
        }
        std::memcpy(address_, bytes.data(), size_);
    }
    SharedSegment(const SharedSegment&) = delete;
    SharedSegment& operator=(const SharedSegment&) = delete;
    ~SharedSegment() { ::munmap(address_, size_); }

    int descriptor() const { return descriptor_.get(); }
    std::size_t size() const { return size_; }
    const std::uint8_t* bytes() const { return static_cast<const std::uint8_t*>(address_); }

private:
    FileDescriptor descriptor_;
    void* address_ = MAP_FAILED;
    std::size_t size_ = 0;
};

struct AppRun {
    ProcessExit exit;
    std::string status;
    std::string errors;
};

// Starts the app with the segment's descriptor inherited, as the plug-in does:
// standard input a pipe nobody writes to, the status on "--outfd" or standard output.
// With `terminal` the app runs in a session of its own whose controlling terminal that is.
AppRun runApp(const SharedSegment& segment, std::vector<std::string> options, bool withOutFd,
              std::string address = "", const char* terminal = nullptr) {
    if (address.empty()) {
        address = "shm://" + std::to_string(segment.descriptor()) + ":" + std::to_string(segment.size());
    }
    std::vector<std::string> arguments = {address};
    arguments.insert(arguments.end(), options.begin(), options.end());
    ProcessOptions process;
    process.inherited = {segment.descriptor()};
    process.inputStaysOpen = true;
    if (withOutFd) {
        process.extraOutput = segment.descriptor() + 1;
        arguments.push_back("--outfd");
        arguments.push_back(std::to_string(*process.extraOutput));
    }
    if (terminal != nullptr) {
        process.terminal = terminal;
    }
    const ProcessRun run = runProcess(appExecutable(), arguments, process);
    return {run.exit, withOutFd ? run.extra : run.out, run.err};
}

// One sample of the test picture in 0..1: a noisy skin-coloured patch left of a
// sharp edge, a dark flat area right of it.
float pictureSample(std::uint32_t x, std::uint32_t channel, std::mt19937& noise) {
    constexpr float kSkin[3] = {0.80f, 0.62f, 0.52f};
    std::uniform_real_distribution<float> jitter(-0.04f, 0.04f);
    return (x < kEdgeColumn ? kSkin[channel] : 0.1f) + jitter(noise);
}

std::uint32_t bytesPerSample(std::uint8_t depth) {
    return depth / 8;
}

std::uint32_t rowBytes(std::uint8_t depth) {
    return kWidth * 3 * bytesPerSample(depth) + kPadding;
}

using SampleAt = std::function<float(std::uint32_t x, std::uint32_t channel, std::mt19937& noise)>;

SegmentContent picture(std::uint8_t depth, const SampleAt& sampleAt = pictureSample) {
    const std::uint32_t stride = rowBytes(depth);
    SegmentContent content{makeImageHeader(kWidth, kHeight, depth, stride),
                           std::vector<std::uint8_t>(std::size_t{stride} * kHeight, kPaddingByte), {}};
    std::mt19937 noise(depth);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            for (std::uint32_t c = 0; c < 3; ++c) {
                std::uint8_t* sample = content.image.data() + y * stride + (x * 3 + c) * bytesPerSample(depth);
                storeTestSample(sample, depth, sampleAt(x, c, noise));
            }
        }
    }
    return content;
}

// The image block as samples in 0..1 (padding skipped), and the padding bytes.
struct DecodedImage {
    std::vector<double> samples;  // row-major, 3 per pixel
    std::vector<std::uint8_t> padding;
};

DecodedImage decode(const std::uint8_t* image, std::uint8_t depth) {
    DecodedImage decoded;
    const std::uint32_t stride = rowBytes(depth);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        const std::uint8_t* row = image + y * stride;
        for (std::uint32_t i = 0; i < kWidth * 3; ++i) {
            decoded.samples.push_back(loadTestSample(row + i * bytesPerSample(depth), depth));
        }
        decoded.padding.insert(decoded.padding.end(), row + kWidth * 3 * bytesPerSample(depth), row + stride);
    }
    return decoded;
}

// Grain of the skin patch, away from the edge and the borders.
double patchDeviation(const std::vector<double>& samples) {
    const auto sample = [&](std::uint32_t x, std::uint32_t y, std::uint32_t c) {
        return samples[(y * kWidth + x) * 3 + c];
    };
    return channelDeviation(sample, {3, 3, kEdgeColumn - 4, kHeight - 3});
}

struct RetouchCase {
    std::uint8_t depth;
    std::vector<std::string> options;
    bool withOutFd;
    char styleByte;
};

std::string describe(const RetouchCase& run) {
    std::string text = std::to_string(run.depth) + "-bit";
    for (const std::string& option : run.options) {
        text += " " + option;
    }
    return text + (run.withOutFd ? " --outfd" : " (status on standard output)");
}

class ReferenceAppTest : public ::testing::Test {
protected:
    ResourceSnapshot resources_;
    void TearDown() override { EXPECT_EQ(resources_.leftovers(), ""); }
};

// What this shows: at every depth and for both styles the app smooths the skin patch, keeps the
// edge, stays in range, leaves row padding alone and reports '1' and the style it used.
TEST_F(ReferenceAppTest, RetouchesEveryDepthAndReportsTheStyle) {
    std::vector<RetouchCase> cases;
    for (const std::uint8_t depth : {8, 16, 32}) {
        cases.push_back({depth, {"--silent", "natural"}, true, 'n'});
        cases.push_back({depth, {"--silent", "fashion"}, true, 'f'});
        cases.push_back({depth, {"--silent", "fashion"}, false, 'f'});
        // No terminal to ask on: natural.
        cases.push_back({depth, {}, true, 'n'});
    }
    for (const RetouchCase& retouch : cases) {
        SCOPED_TRACE(describe(retouch));
        const SegmentContent content = picture(retouch.depth);
        SharedSegment segment(buildSegmentBytes(content));
        const AppRun run = runApp(segment, retouch.options, retouch.withOutFd);
        EXPECT_EQ(run.exit, ProcessExit::withCode(0)) << run.errors;
        EXPECT_EQ(run.status, std::string({'1', retouch.styleByte}));
        EXPECT_EQ(run.errors.find("no skin"), std::string::npos) << run.errors;

        const DecodedImage before = decode(content.image.data(), retouch.depth);
        const DecodedImage after = decode(segment.bytes() + imageOffset(content), retouch.depth);
        EXPECT_NE(after.samples, before.samples) << "image unchanged";
        EXPECT_EQ(after.padding, before.padding) << "row padding was written";
        for (const double value : after.samples) {
            ASSERT_TRUE(value >= 0.0 && value <= 1.0) << "sample out of range: " << value;
        }
        EXPECT_LT(patchDeviation(after.samples), 0.8 * patchDeviation(before.samples)) << "skin not smoothed";
        for (std::uint32_t y = 0; y < kHeight; ++y) {
            const std::size_t lastLight = (y * kWidth + kEdgeColumn - 1) * 3;
            EXPECT_GT(after.samples[lastLight] - after.samples[lastLight + 3], 0.35) << "edge lost in row " << y;
        }
    }
}

// What this shows: a picture without skin (gray, or only colours skin never has)
// keeps every byte, still ends with '1' and the style, and the app says on
// standard error that it found no skin.
TEST_F(ReferenceAppTest, SaysWhenItFindsNoSkin) {
    const struct {
        const char* name;
        SampleAt sampleAt;
    } pictures[] = {
        {"gray", [](std::uint32_t x, std::uint32_t, std::mt19937&) { return 0.2f + 0.6f * x / kWidth; }},
        {"sky and grass", [](std::uint32_t x, std::uint32_t channel, std::mt19937& noise) {
             constexpr float kSky[3] = {0.35f, 0.55f, 0.90f};
             constexpr float kGrass[3] = {0.25f, 0.60f, 0.20f};
             return (x < kEdgeColumn ? kSky[channel] : kGrass[channel]) +
                    std::uniform_real_distribution<float>(-0.04f, 0.04f)(noise);
         }},
    };
    for (const auto& shown : pictures) {
        for (const std::uint8_t depth : {8, 16, 32}) {
            SCOPED_TRACE(std::string(shown.name) + ", " + std::to_string(depth) + "-bit");
            const SegmentContent content = picture(depth, shown.sampleAt);
            SharedSegment segment(buildSegmentBytes(content));
            const AppRun run = runApp(segment, {"--silent", "fashion"}, true);
            EXPECT_EQ(run.exit, ProcessExit::withCode(0)) << run.errors;
            EXPECT_EQ(run.status, "1f");
            EXPECT_TRUE(std::equal(content.image.begin(), content.image.end(), segment.bytes() + imageOffset(content)))
                << "the image changed";
            EXPECT_NE(run.errors.find("KoviraApp: found no skin to retouch; the image is unchanged\n"),
                      std::string::npos)
                << run.errors;
        }
    }
}

// What this shows: fashion smooths harder than natural on the same picture.
TEST_F(ReferenceAppTest, FashionIsStrongerThanNatural) {
    const SegmentContent content = picture(16);
    SharedSegment natural(buildSegmentBytes(content));
    SharedSegment fashion(buildSegmentBytes(content));
    ASSERT_EQ(runApp(natural, {"--silent", "natural"}, true).status, "1n");
    ASSERT_EQ(runApp(fashion, {"--silent", "fashion"}, true).status, "1f");
    EXPECT_LT(patchDeviation(decode(fashion.bytes() + imageOffset(content), 16).samples),
              patchDeviation(decode(natural.bytes() + imageOffset(content), 16).samples));
}

// A pseudo-terminal whose other side the test types on.
class Terminal {
public:
    Terminal() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (!master_.isValid() || ::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        path_ = ::ptsname(master_.get());
        // Held open so that what is typed before the app starts is kept.
        slave_ = FileDescriptor(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    }
    void type(const std::string& text) {
        ASSERT_EQ(::write(master_.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    const char* path() const { return path_.c_str(); }

private:
    FileDescriptor master_;
    FileDescriptor slave_;
    std::string path_;
};

struct AnswerCase {
    const char* typed;
    std::string status;
};

// What this shows: without "--silent" the app asks on its terminal; the answer picks the style,
// nonsense is asked again, and cancel reports '0' with the image untouched.
TEST_F(ReferenceAppTest, AsksOnTheTerminalWithoutSilent) {
    const std::vector<AnswerCase> cases = {
        {"f\n", "1f"}, {"fashion\n", "1f"}, {"n\n", "1n"}, {"\n", "1n"},
        {"glamour\nF\n", "1f"}, {"c\n", "0"}, {"cancel\n", "0"},
    };
    const SegmentContent content = picture(8);
    const std::vector<std::uint8_t> bytes = buildSegmentBytes(content);
    for (const AnswerCase& answer : cases) {
        SCOPED_TRACE(::testing::Message() << "typed " << ::testing::PrintToString(std::string(answer.typed)));
        Terminal terminal;
        terminal.type(answer.typed);
        SharedSegment segment(bytes);
        const AppRun run = runApp(segment, {}, true, "", terminal.path());
        EXPECT_EQ(run.exit, ProcessExit::withCode(0)) << run.errors;
        EXPECT_EQ(run.status, answer.status);
        const bool unchanged = std::memcmp(segment.bytes(), bytes.data(), bytes.size()) == 0;
        EXPECT_EQ(unchanged, answer.status == "0");
    }
}

struct RefusedCase {
    const char* name;
    std::vector<std::string> options;
    std::string address;  // empty: the segment's own
    std::function<void(std::vector<std::uint8_t>&)> breakIt;
    bool overstateSize;  // the address claims one byte more than the object holds
};

// What this shows: bad arguments or a bad segment give a message, no status byte, a non-zero
// exit, and an image nobody wrote to.
TEST_F(ReferenceAppTest, RefusesBadArgumentsAndSegments) {
    using Segment = std::vector<std::uint8_t>;
    const SegmentContent content = picture(8);
    const std::vector<RefusedCase> cases = {
        {"unknown style", {"--silent", "glamour"}, "", [](Segment&) {}, false},
        {"unknown option", {"--verbose"}, "", [](Segment&) {}, false},
        {"no size in the address", {}, "shm://3", [](Segment&) {}, false},
        {"descriptor not open", {}, "shm://900:4096", [](Segment&) {}, false},
        {"size larger than the object", {}, "", [](Segment&) {}, true},
        {"depth 12", {"--silent", "natural"}, "",
         [&content](Segment& s) { s[headerOffset(content) + 17] = 12; }, false},
        {"image past the end", {"--silent", "natural"}, "",
         [](Segment& s) { writeEntry(s, 1, {static_cast<std::uint32_t>(BlockKind::Image), 0x7ffffff0u, 80}); }, false},
        {"no terminator", {"--silent", "natural"}, "", [](Segment& s) { std::memset(s.data(), 0x11, 48); }, false},
    };
    for (const RefusedCase& refused : cases) {
        SCOPED_TRACE(refused.name);
        Segment bytes = buildSegmentBytes(content);
        refused.breakIt(bytes);
        SharedSegment segment(bytes);
        std::string address = refused.address;
        if (refused.overstateSize) {
            address = "shm://" + std::to_string(segment.descriptor()) + ":" + std::to_string(segment.size() + 1);
        }
        const AppRun run = runApp(segment, refused.options, true, address);
        EXPECT_NE(run.exit, ProcessExit::withCode(0));
        EXPECT_EQ(run.status, "");
        EXPECT_NE(run.errors.find("KoviraApp: "), std::string::npos) << run.errors;
        EXPECT_EQ(std::memcmp(segment.bytes(), bytes.data(), bytes.size()), 0) << "segment was written";
    }
}

}  // namespace
}  // namespace kovira::test
