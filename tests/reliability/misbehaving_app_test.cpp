// Apps that misbehave in ways that used to freeze or kill the host, each
// through the real module (built with a short wait for the app's exit after
// '1'), the simulated host and the test app: the Start ends, with its result
// and its message, the document holds what it must, and nothing is left.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/reliability/start_probe.h"
#include "tests/support/child_report.h"
#include "tests/support/memfd_spy.h"
#include "tests/support/private_dev_shm.h"
#include "tests/support/process_probe.h"

namespace kovira::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Far below what the app of a case would keep the host waiting without the
// mends, far above what a loaded sanitizer build needs: a hang, not a speed.
constexpr auto kHangLimit = 15s;

// What the document must hold after the Start.
// Black: every colour sample 0, as a hole punched over the segment reads.
enum class Expect { Unchanged, Inverted, Pattern, Black };

struct MisbehaviourCase {
    const char* name;
    std::vector<std::string> script;  // "{pid}" and "{grandchild}" become pid files
    host::Document document;
    host::HostOptions options;
    int16 result;
    std::vector<std::string> shown;     // lines that must reach standard error
    std::vector<std::string> notShown;  // lines that must not
    Expect expect;
    std::string pattern;                // Expect::Pattern: the bytes the app repeated over the image
    bool runningAfterStart;             // the app was left running (and is killed by the test)
};

host::Document rgbDocument(std::int32_t depth) {
    const host::Document eight = faultDocument();
    const std::int16_t mode = depth == 8 ? plugInModeRGBColor : depth == 16 ? plugInModeRGB48 : plugInModeRGB96;
    host::Document document(mode, depth, eight.width(), eight.height());
    const double top = depth == 8 ? 255.0 : depth == 16 ? 32768.0 : 1.0;
    for (int y = 0; y < eight.height(); ++y) {
        for (int x = 0; x < eight.width(); ++x) {
            for (int plane = 0; plane < 3; ++plane) {
                document.setSample(x, y, plane, std::round(eight.sample(x, y, plane) / 255.0 * top * 64) / 64);
            }
        }
    }
    return document;
}

host::Document cmykDocument() {
    host::Document document(plugInModeCMYKColor, 8, 6, 4);
    for (int y = 0; y < document.height(); ++y) {
        for (int x = 0; x < document.width(); ++x) {
            for (int plane = 0; plane < 4; ++plane) {
                document.setSample(x, y, plane, 30 + (x * 23 + y * 11 + plane * 41) % 180);
            }
        }
    }
    return document;
}

host::HostOptions withRowPadding(int padding) {
    host::HostOptions options;
    options.rowPadding = padding;
    return options;
}

host::HostOptions emptyRectangle(VRect rect, int padding) {
    host::HostOptions options = withRowPadding(padding);
    options.filterRect = rect;
    return options;
}

host::HostOptions failingConversion(int call) {
    host::HostOptions options;
    options.failingConversion = call;
    return options;
}

// The sample the host must receive for the bytes the app wrote at `at`: 16-bit
// samples clamped to 32768; floats decoded from the exchange's gamma as the
// plug-in decodes them, a decode that is not a finite number as 0.
double sampleOfPattern(const std::string& pattern, std::size_t at, std::int32_t depth) {
    unsigned char bytes[4];
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        bytes[i] = static_cast<unsigned char>(pattern[(at + i) % pattern.size()]);
    }
    if (depth == 16) {
        std::uint16_t value;
        std::memcpy(&value, bytes, sizeof value);
        return value > 32768 ? 32768 : value;
    }
    float value;
    std::memcpy(&value, bytes, sizeof value);
    const float decoded = std::pow(value, 2.2f);
    return std::isfinite(decoded) ? decoded : 0.0f;
}

// The document after the app repeated `pattern` over the image block, rows laid as the host laid them.
host::Document patternDocument(const host::Document& original, const std::string& pattern, int padding) {
    host::Document result = original;
    const std::size_t sampleBytes = original.sampleBytes();
    const std::size_t rowBytes = static_cast<std::size_t>(original.width()) * 3 * sampleBytes + padding;
    for (int y = 0; y < original.height(); ++y) {
        for (int x = 0; x < original.width(); ++x) {
            for (int plane = 0; plane < 3; ++plane) {
                const std::size_t at = y * rowBytes + (static_cast<std::size_t>(x) * 3 + plane) * sampleBytes;
                result.setSample(x, y, plane, sampleOfPattern(pattern, at, original.depth()));
            }
        }
    }
    return result;
}

std::string hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const char byte : bytes) {
        text += kDigits[static_cast<unsigned char>(byte) >> 4];
        text += kDigits[static_cast<unsigned char>(byte) & 0xF];
    }
    return text;
}

// Native 16-bit samples: in range, at the top, above it, far above it.
const std::string k16BitPattern("\xff\x7f\x00\x80\x01\x80\x00\xff\xff\xff\x34\x12", 12);
// Native floats: NaN, +infinity, -infinity, 0.5, a negative NaN, 1.0, then
// -0.001 and 1e18, finite values whose decode is not.
const std::string kFloatPattern("\x00\x00\xc0\x7f\x00\x00\x80\x7f\x00\x00\x80\xff\x00\x00\x00\x3f"
                                "\x00\x00\xc0\xff\x00\x00\x80\x3f\x6f\x12\x83\xba\x6b\x0b\x5e\x5d",
                                32);

const std::vector<std::string> kApply = {"map", "invert-image", "status 1", "status n", "exit 0"};

std::vector<MisbehaviourCase> misbehaviourCases() {
    const std::string noStyle = "Kovira haven't sent retouch style";
    return {
        {"exits without a status while its child keeps the pipe",
         {"pid {pid}", "map", "spawn 60000 {grandchild}", "exit 0"}, faultDocument(), {}, -1,
         {"IPC pipe read error"}, {}, Expect::Unchanged, {}, false},
        {"'1', then stays running without a style",
         {"pid {pid}", "map", "invert-image", "status 1", "sleep 60000"}, faultDocument(), {}, noErr, {noStyle}, {},
         Expect::Inverted, {}, true},
        {"'1' and 'n', then stays running", {"pid {pid}", "map", "invert-image", "status 1", "status n", "sleep 60000"},
         faultDocument(), {}, noErr, {}, {noStyle}, Expect::Inverted, {}, true},
        {"'1' and 'n', then stops itself", {"pid {pid}", "map", "invert-image", "status 1", "status n", "signal 19"},
         faultDocument(), {}, noErr, {}, {noStyle}, Expect::Inverted, {}, true},
        {"'1' and 'n', then 100 000 bytes more",
         {"pid {pid}", "map", "invert-image", "status 1", "status n", "flood 100000", "exit 0"}, faultDocument(), {},
         noErr, {}, {noStyle}, Expect::Inverted, {}, false},
        {"'1', then 100 000 bytes more and a child that keeps the pipe",
         {"pid {pid}", "map", "invert-image", "status 1", "flood 100000", "spawn 60000 {grandchild}", "exit 0"},
         faultDocument(), {}, noErr, {}, {noStyle}, Expect::Inverted, {}, false},
        {"16-bit samples above 32768", {"map", "fill-bytes " + hex(k16BitPattern), "status 1", "status n", "exit 0"},
         rgbDocument(16), {}, noErr, {}, {}, Expect::Pattern, k16BitPattern, false},
        {"16-bit samples above 32768, rows of an odd length",
         {"map", "fill-bytes " + hex(k16BitPattern), "status 1", "status n", "exit 0"}, rgbDocument(16),
         withRowPadding(3), noErr, {}, {}, Expect::Pattern, k16BitPattern, false},
        {"32-bit NaN, infinities and values that decode to neither", {"map", "fill-bytes " + hex(kFloatPattern), "status 1", "status n", "exit 0"},
         rgbDocument(32), {}, noErr, {}, {}, Expect::Pattern, kFloatPattern, false},
        {"32-bit NaN and infinities, padded rows",
         {"map", "fill-bytes " + hex(kFloatPattern), "status 1", "status n", "exit 0"}, rgbDocument(32),
         withRowPadding(6), noErr, {}, {}, Expect::Pattern, kFloatPattern, false},
        // The host's side of the same Starts.
        {"0-wide rectangle with padded rows", kApply, faultDocument(), emptyRectangle({1, 2, 4, 2}, 8), noErr, {}, {},
         Expect::Unchanged, {}, false},
        {"0-high rectangle with padded rows, 32-bit", kApply, rgbDocument(32), emptyRectangle({2, 1, 2, 5}, 8), noErr,
         {}, {}, Expect::Unchanged, {}, false},
        {"colour suite fails a row on the way out", kApply, cmykDocument(), failingConversion(1), -1,
         {"Color conversion failed"}, {}, Expect::Unchanged, {}, false},
        {"colour suite fails a row on the way back", kApply, cmykDocument(), failingConversion(6), -1,
         {"Color conversion failed"}, {}, Expect::Unchanged, {}, false},
    };
}

// What this shows: a document larger than the room left in /dev/shm fails a named segment's
// Start with "Not enough shared memory for the image" and -1, the document as
// it was and nothing left, where the host used to die of SIGBUS in the copy;
// a converted one too, whose conversion waits on the reservation that fails.
// The Start runs in a forked child with a private 1 MB /dev/shm.
TEST(MisbehavingApp, ShortageOfSharedMemoryFailsTheStart) {
    for (const std::int16_t mode : {plugInModeRGBColor, plugInModeCMYKColor}) {
        SCOPED_TRACE(mode == plugInModeRGBColor ? "RGB" : "CMYK");
        const std::string outcome = runInChild([mode] {
            // A sealed segment is not in /dev/shm: only a named one meets its limit.
            const MemfdsRefused noMemfds;
            if (const std::string refused = usePrivateDevShm("1m"); !refused.empty()) {
                return refused;
            }
            TestAppOptions appOptions;
            appOptions.versionText = kOutFdVersionText;
            StartProbe probe(appOptions, KOVIRA_SHORT_WAIT_PLUGIN_BUNDLE_DIR);
            const host::Document original(mode, 8, 800, 600);
            const StartResult result = probe.start(kApply, {}, {}, original);
            std::string text = "result " + std::to_string(result.result);
            for (const std::string& line : lines(result.messages)) {
                if (line == "Not enough shared memory for the image") {
                    text += ", told";
                }
            }
            text += result.document == original ? ", unchanged" : ", changed";
            return text + (result.leftovers.empty() && result.violations.empty() ? ", clean" : ", " + result.leftovers);
        });
        if (outcome.rfind("skip: ", 0) == 0) {
            GTEST_SKIP() << outcome.substr(6);
        }
        EXPECT_EQ(outcome, "result -1, told, unchanged, clean") << "\"exit <status>\": the host died";
    }
}

// What this shows: each misbehaviour ends the Start well within the hang
// limit with its result and message; the document is untouched, inverted, or
// exactly the app's samples brought into the host's range; an app that does
// not quit after '1' is left running, not killed; and no child, descriptor or
// segment name is left behind.
TEST(MisbehavingApp, EveryCaseEndsPromptlyAndCleanly) {
    for (const MisbehaviourCase& c : misbehaviourCases()) {
        SCOPED_TRACE(c.name);
        TestAppOptions appOptions;
        appOptions.versionText = kOutFdVersionText;
        StartProbe probe(appOptions, KOVIRA_SHORT_WAIT_PLUGIN_BUNDLE_DIR);
        const fs::path pidFile = probe.directory().path() / "app.pid";
        const fs::path grandchildFile = probe.directory().path() / "grandchild.pid";
        std::vector<std::string> script;
        for (const std::string& action : c.script) {
            script.push_back(replaced(replaced(action, "{pid}", pidFile.string()), "{grandchild}",
                                      grandchildFile.string()));
        }
        bool runningAfterStart = false;
        auto ended = std::chrono::steady_clock::now();
        probe.afterStart = [&] {
            ended = std::chrono::steady_clock::now();
            if (const auto pid = pidFrom(pidFile)) {
                runningAfterStart = kill(*pid, 0) == 0;
                kill(*pid, SIGKILL);
            }
            if (const auto grandchild = pidFrom(grandchildFile)) {
                killAndReap(*grandchild);
            }
        };

        const auto started = std::chrono::steady_clock::now();
        const StartResult outcome = probe.start(script, c.options, {}, c.document);

        EXPECT_LT(ended - started, kHangLimit) << c.name;
        EXPECT_EQ(outcome.result, c.result) << c.name << "\n" << outcome.messages;
        for (const std::string& message : c.shown) {
            EXPECT_THAT(lines(outcome.messages), testing::Contains(message)) << c.name << "\n" << outcome.messages;
        }
        for (const std::string& message : c.notShown) {
            EXPECT_THAT(lines(outcome.messages), testing::Not(testing::Contains(message)))
                << c.name << "\n" << outcome.messages;
        }
        const host::Document expected = c.expect == Expect::Inverted ? invertedColours(c.document)
                                        : c.expect == Expect::Pattern
                                            ? patternDocument(c.document, c.pattern, c.options.rowPadding)
                                            : c.document;
        EXPECT_TRUE(outcome.document == expected)
            << c.name << ": the document is " << (outcome.document == c.document ? "untouched" : "changed");
        EXPECT_EQ(runningAfterStart, c.runningAfterStart) << c.name;
        EXPECT_THAT(outcome.violations, testing::ElementsAre()) << c.name;
        EXPECT_EQ(outcome.leftovers, "") << c.name;
    }
}

host::Document largeDocument() {
    host::Document document(plugInModeRGBColor, 8, 1500, 1000);
    for (int y = 0; y < document.height(); ++y) {
        for (int x = 0; x < document.width(); ++x) {
            for (int plane = 0; plane < 3; ++plane) {
                document.setSample(x, y, plane, 1 + (x * 3 + y * 5 + plane * 7) % 250);
            }
        }
    }
    return document;
}

enum class Segment { Sealed, Named };

// What a segment case may end in: either a clear refusal or the image the app left.
struct SegmentOutcome {
    int16 result;
    std::string shown;
    Expect expect;
};

struct SegmentCase {
    const char* name;
    Segment segment;
    std::vector<std::string> script;
    host::Document document;
    std::vector<SegmentOutcome> allowed;
};

const std::string kKeepsItsSize = "KoviraTestApp: the segment keeps its size";
const std::string kDamaged = "Kovira app damaged the shared memory";
std::vector<SegmentCase> segmentCases() {
    const std::vector<std::string> shrinkFirst = {"map", "invert-image", "try-shrink 0", "status 1", "status n",
                                                  "exit 0"};
    const std::vector<std::string> shrinkAfter = {"map", "invert-image", "status 1", "try-shrink 0", "status n",
                                                  "exit 0"};
    const std::vector<std::string> punch = {"map", "invert-image", "punch-segment", "status 1", "status n", "exit 0"};
    const SegmentOutcome refused{-1, kDamaged, Expect::Unchanged};
    const SegmentOutcome keptSize{noErr, kKeepsItsSize, Expect::Inverted};
    const SegmentOutcome copiedFirst{noErr, "", Expect::Inverted};
    const SegmentOutcome holes{noErr, "", Expect::Black};
    return {
        {"shrinks, then '1'", Segment::Sealed, shrinkFirst, faultDocument(), {keptSize}},
        {"shrinks, then '1'", Segment::Named, shrinkFirst, faultDocument(), {refused}},
        {"'1', then shrinks at once", Segment::Sealed, shrinkAfter, largeDocument(), {keptSize}},
        {"'1', then shrinks at once", Segment::Named, shrinkAfter, largeDocument(), {copiedFirst, refused}},
        {"punches a hole over the segment, then '1'", Segment::Sealed, punch, largeDocument(), {holes}},
        {"punches a hole over the segment, then '1'", Segment::Named, punch, largeDocument(), {holes}},
    };
}

// One Start of a segment case: "result <code>, <message or nothing>, <what the document is>, <leftovers>".
std::string runSegmentCase(const SegmentCase& c) {
    std::optional<MemfdsRefused> noMemfds;
    if (c.segment == Segment::Named) {
        noMemfds.emplace();
    }
    TestAppOptions appOptions;
    appOptions.versionText = kOutFdVersionText;
    StartProbe probe(appOptions, KOVIRA_SHORT_WAIT_PLUGIN_BUNDLE_DIR);
    const auto started = std::chrono::steady_clock::now();
    const StartResult outcome = probe.start(c.script, {}, {}, c.document);
    if (std::chrono::steady_clock::now() - started > kHangLimit) {
        return "too slow";
    }
    for (const SegmentOutcome& allowed : c.allowed) {
        const host::Document expected = allowed.expect == Expect::Inverted ? invertedColours(c.document)
                                        : allowed.expect == Expect::Black
                                            ? withColours(c.document, [](double) { return 0.0; })
                                                                            : c.document;
        const std::vector<std::string> shown = lines(outcome.messages);
        const bool told = allowed.shown.empty() ||
                          std::find(shown.begin(), shown.end(), allowed.shown) != shown.end();
        if (outcome.result == allowed.result && told && outcome.document == expected) {
            return outcome.leftovers.empty() && outcome.violations.empty() ? "as allowed"
                                                                           : "as allowed, but " + outcome.leftovers;
        }
    }
    return "result " + std::to_string(outcome.result) + ", document " +
           (outcome.document == c.document ? "untouched" : "changed") + ":\n" + outcome.messages;
}

// What this shows: an app that shrinks the segment or punches a hole over it,
// before its '1' or right after it, never raises a signal in the host: a
// sealed segment keeps its size (the app is refused), a named one is read
// through its descriptor, and each Start ends with a clear message and the
// document untouched, or with the image the app left (a hole reads as zeros).
TEST(MisbehavingApp, SegmentChangedUnderTheHost) {
    for (const SegmentCase& c : segmentCases()) {
        const std::string name = std::string(c.name) + (c.segment == Segment::Sealed ? ", sealed" : ", named");
        EXPECT_EQ(runSegmentCase(c), "as allowed") << name;
    }
}

// What this shows: with /dev/shm full, an app that punches a hole over the
// segment (so that the host's next touch of those pages would need memory
// /dev/shm no longer has) still hands the host a Start that ends with the
// image the app left, for both kinds, where the copy used to die of SIGBUS.
// Runs in a forked child with a private /dev/shm that the app fills.
TEST(MisbehavingApp, HolesWhileDevShmIsFull) {
    for (const Segment segment : {Segment::Sealed, Segment::Named}) {
        const std::string outcome = runInChild([segment] {
            if (const std::string refused = usePrivateDevShm("4m"); !refused.empty()) {
                return refused;
            }
            const SegmentCase c{"punches a hole while /dev/shm is full",
                                segment,
                                {"map", "invert-image", "punch-segment", "fill-file /dev/shm/filler", "status 1",
                                 "status n", "exit 0"},
                                host::Document(plugInModeRGBColor, 8, 800, 600),
                                {{noErr, "", Expect::Black}}};
            return runSegmentCase(c);
        });
        if (outcome.rfind("skip: ", 0) == 0) {
            GTEST_SKIP() << outcome.substr(6);
        }
        EXPECT_EQ(outcome, "as allowed") << (segment == Segment::Sealed ? "sealed" : "named")
                                         << ": \"exit <status>\" means the host died";
    }
}

}  // namespace
}  // namespace kovira::test
