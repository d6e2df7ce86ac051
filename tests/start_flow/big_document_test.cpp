// Documents beyond the 16-bit rectangles: the real module through the host's
// 32-bit coordinates, with the test app swapping red and blue as a real process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "tests/start_flow/start_flow_fixture.h"

namespace kovira::test {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

const std::vector<std::string> kSwapScript = {"map", "swap-red-blue", "status 1", "status n", "exit 0"};

// `original` with red and blue changed places inside `rect`.
Document swappedInside(const Document& original, const VRect& rect) {
    Document expected = original;
    for (int y = rect.top; y < rect.bottom; ++y) {
        for (int x = rect.left; x < rect.right; ++x) {
            expected.setSample(x, y, 0, original.sample(x, y, 2));
            expected.setSample(x, y, 2, original.sample(x, y, 0));
        }
    }
    return expected;
}

VRect whole(const Document& document) { return VRect{0, 0, document.height(), document.width()}; }

// The first sample that differs by more than `tolerance`, as a sentence; "" when none does.
std::string firstDifference(const Document& got, const Document& expected, double tolerance) {
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            for (int plane = 0; plane < expected.planes(); ++plane) {
                const double difference = std::abs(got.sample(x, y, plane) - expected.sample(x, y, plane));
                if (!(difference <= tolerance)) {
                    return "pixel " + std::to_string(x) + "," + std::to_string(y) + " plane " +
                           std::to_string(plane) + ": " + std::to_string(got.sample(x, y, plane)) + " instead of " +
                           std::to_string(expected.sample(x, y, plane));
                }
            }
        }
    }
    return "";
}

class BigDocumentTest : public StartFlowTest {
protected:
    // What every Start through the 32-bit fields must leave: no misuse, a
    // 32-bit request, and the 32-bit requests empty at the end.
    static void expectThirtyTwoBitStart(const StartOutcome& outcome) {
        EXPECT_TRUE(outcome.violations.empty()) << testing::PrintToString(outcome.violations);
        ASSERT_EQ(outcome.requests.size(), 1u);
        EXPECT_THAT(outcome.requests[0], StartsWith("32-bit in "));
        EXPECT_EQ(text(outcome.inRect), text(kNoRect));
        EXPECT_EQ(text(outcome.outRect), text(kNoRect));
        EXPECT_EQ(text(outcome.maskRect), text(kNoRect));
    }
};

// What this shows: rows of 40000 pixels, wider than the 16-bit rectangles and
// than the colour suite converts at once, reach the app and come back whole in
// every depth the plug-in passes straight through.
TEST_F(BigDocumentTest, WideRowsComeBackInEveryDirectDepth) {
    useTestApp(kSwapScript);
    const ModeCase cases[] = {
        {"RGB 8", plugInModeRGBColor, 8},
        {"RGB 16", plugInModeRGB48, 16},
        {"RGB 32", plugInModeRGB96, 32},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Document original = gradientDocument(c.mode, c.depth, 40000, 8);
        const StartOutcome outcome = start(original);
        ASSERT_EQ(outcome.result, noErr) << outcome.messages;
        expectThirtyTwoBitStart(outcome);
        // 32-bit samples are gamma-encoded and decoded on the way.
        const double tolerance = c.depth == 32 ? 1e-6 : 0.0;
        EXPECT_EQ(firstDifference(outcome.document, swappedInside(original, whole(original)), tolerance), "");
    }
}

// What this shows: a converted row of 40000 pixels goes through the suite in
// pieces, and every pixel comes back as the same pixel does in a narrow
// document: the document repeats every 97 columns, so each piece's pixels
// have twins in the first.
TEST_F(BigDocumentTest, WideConvertedRowsMatchNarrowOnes) {
    useTestApp(kSwapScript);
    const ModeCase cases[] = {
        {"CMYK 8", plugInModeCMYKColor, 8},
        {"Lab 16", plugInModeLab48, 16},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const StartOutcome narrow = start(gradientDocument(c.mode, c.depth, 97, 8));
        ASSERT_EQ(narrow.result, noErr) << narrow.messages;
        const Document original = gradientDocument(c.mode, c.depth, 40000, 8);
        const StartOutcome wide = start(original);
        ASSERT_EQ(wide.result, noErr) << wide.messages;
        expectThirtyTwoBitStart(wide);

        Document expected = original;
        for (int y = 0; y < original.height(); ++y) {
            for (int x = 0; x < original.width(); ++x) {
                for (int plane = 0; plane < original.planes(); ++plane) {
                    expected.setSample(x, y, plane, narrow.document.sample(x % 97, y, plane));
                }
            }
        }
        EXPECT_EQ(firstDifference(wide.document, expected, 0.0), "");
        EXPECT_NE(firstDifference(narrow.document, gradientDocument(c.mode, c.depth, 97, 8), 0.0), "")
            << "the app's swap must show";
    }
}

// What this shows: a selection whose left edge lies beyond 32767 is read and
// written where it is, and nothing outside it changes.
TEST_F(BigDocumentTest, SelectionPastTheSixteenBitRange) {
    useTestApp(kSwapScript);
    const Document original = gradientDocument(plugInModeRGBColor, 8, 33000, 6, 1);
    const VRect selection{1, 32800, 5, 33000};

    const StartOutcome outcome = start(original, {.rowPadding = 3, .filterRect = selection});

    ASSERT_EQ(outcome.result, noErr) << outcome.messages;
    expectThirtyTwoBitStart(outcome);
    EXPECT_THAT(outcome.requests[0], HasSubstr("in (1, 32800, 5, 33000)"));
    EXPECT_EQ(firstDifference(outcome.document, swappedInside(original, selection), 0.0), "");
}

// What this shows: a host that predates the 32-bit fields gets today's 16-bit
// request and the 16-bit rectangles cleared.
TEST_F(BigDocumentTest, HostWithoutThirtyTwoBitFields) {
    useTestApp(kSwapScript);
    const Document original = gradientDocument(plugInModeRGBColor, 16, 9, 7);
    const VRect selection{1, 2, 6, 8};

    const StartOutcome outcome =
        start(original, {.filterRect = selection, .provideBigDocumentData = false});

    ASSERT_EQ(outcome.result, noErr) << outcome.messages;
    EXPECT_TRUE(outcome.violations.empty()) << testing::PrintToString(outcome.violations);
    ASSERT_EQ(outcome.requests.size(), 1u);
    EXPECT_THAT(outcome.requests[0], StartsWith("in (1, 2, 6, 8)"));
    EXPECT_EQ(text(outcome.inRect), text(kNoRect));
    EXPECT_EQ(text(outcome.outRect), text(kNoRect));
    EXPECT_EQ(firstDifference(outcome.document, swappedInside(original, selection), 0.0), "");
}

// What this shows: a selection whose image the segment's 32-bit sizes cannot
// describe is refused with its size before the host is asked for anything and
// before the app starts; the largest that fits is asked for. The document
// holds no pixels: a request for them would be the host's misuse report.
TEST_F(BigDocumentTest, SelectionTooLargeIsRefusedBeforeAnyHostCall) {
    useTestApp({"report " + reportPath().string(), "map", "status 1", "status n"});
    struct Case {
        const char* name;
        int16 mode;
        int32 depth;
        VRect selection;
        const char* message;  // its start, or a part of it
    };
    // An RGB 8 image block may hold 4294967280 bytes: 65536 x 21845 pixels fit, one row more does not.
    const Case cases[] = {
        {"whole RGB 8 document", plugInModeRGBColor, 8, {0, 0, 300000, 300000},
         "The selection is too large for Kovira app: its 300000 x 300000 pixels (of a 300000 x 300000 document) "
         "need 257493 MB, and one image can have at most 4096 MB"},
        {"one row too many, RGB 8", plugInModeRGBColor, 8, {0, 0, 21846, 65536},
         "The selection is too large for Kovira app: its 65536 x 21846 pixels"},
        {"converted CMYK 16", plugInModeCMYK64, 16, {100, 0, 2487, 300000},
         "The selection is too large for Kovira app: its 300000 x 2387 pixels"},
        {"RGB 32", plugInModeRGB96, 32, {0, 0, 20000, 17896}, "The selection is too large for Kovira app: "},
        {"the largest that fits, RGB 8", plugInModeRGBColor, 8, {0, 0, 21845, 65536}, "Advance state is failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool fits = std::string(c.message) == "Advance state is failed";
        const StartOutcome outcome =
            start(Document::withoutPixels(c.mode, c.depth, 300000, 300000), {.filterRect = c.selection});

        EXPECT_EQ(outcome.result, -1);
        EXPECT_THAT(outcome.messages, HasSubstr(c.message));
        EXPECT_EQ(outcome.advanceStateCalls, fits ? 1 : 0);
        if (fits) {
            EXPECT_THAT(outcome.violations, testing::ElementsAre(HasSubstr("a document that holds no pixels")));
        } else {
            EXPECT_TRUE(outcome.violations.empty()) << testing::PrintToString(outcome.violations);
        }
    }
    EXPECT_FALSE(fs::exists(reportPath())) << "the app must not start for a refused selection";
}

}  // namespace
}  // namespace kovira::test
