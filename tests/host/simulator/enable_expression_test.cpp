// The host's enable expressions: each operator on its own, the forms filters
// write, and mistakes that must be refused rather than read as false.
#include <gtest/gtest.h>

#include <string>

#include "host/simulator/enable_expression.h"
#include "hostapi/host_interface.h"

namespace kovira::host {
namespace {

// Each state is a mode and a depth, which expressions can test separately. RGB at 16 bits has a
// mode number of its own, so a list with RGBMode that accepts kRgb8 must reject kRgb16.
constexpr ImageState kRgb8{plugInModeRGBColor, 8};
constexpr ImageState kRgb16{plugInModeRGB48, 16};
constexpr ImageState kGray32{plugInModeGray32, 32};
constexpr ImageState kHsb16{plugInModeHSBColor, 16};
constexpr ImageState kIndexed{plugInModeIndexedColor, 8};

// What this shows: every operator and name evaluates as the host's language defines it.
TEST(EnableExpressionTest, Evaluates) {
    struct Case {
        const char* expression;
        ImageState image;
        bool expected;
    } cases[] = {
        {"true", kRgb8, true},
        {"false", kRgb8, false},
        {"in (PSHOP_ImageMode, RGBMode, GrayScaleMode)", kRgb8, true},
        {"in (PSHOP_ImageMode, RGBMode, GrayScaleMode)", kRgb16, false},
        {"in(PSHOP_ImageMode,RGB48Mode)", kRgb16, true},
        {"in (PSHOP_ImageMode, Gray16Mode) || PSHOP_ImageDepth == 32", kGray32, true},
        {"PSHOP_ImageMode == RGBMode", kRgb8, true},
        {"PSHOP_ImageMode != RGBMode", kRgb8, false},
        {"PSHOP_ImageMode == IndexedColorMode", kIndexed, true},
        {"PSHOP_ImageDepth == 16", kRgb16, true},
        {"PSHOP_ImageDepth != 16", kRgb16, false},
        // HSB has one mode number; only the depth tells 16 bits.
        {"PSHOP_ImageMode == HSBMode && PSHOP_ImageDepth == 16", kHsb16, true},
        {"PSHOP_ImageMode == HSBMode && PSHOP_ImageDepth == 8", kHsb16, false},
        {"PSHOP_ImageMode == IndexedColorMode || PSHOP_ImageDepth == 32", kGray32, true},
        {"PSHOP_ImageMode == IndexedColorMode || PSHOP_ImageDepth == 8", kGray32, false},
        {"!true", kRgb8, false},
        {"!!true", kRgb8, true},
        {"!(PSHOP_ImageMode == RGBMode)", kRgb8, false},
        {"! in (PSHOP_ImageMode, MultichannelMode, IndexedColorMode)", kIndexed, false},
        {"! in (PSHOP_ImageMode, MultichannelMode, IndexedColorMode)", kRgb8, true},
        // && binds tighter than ||.
        {"true || false && false", kRgb8, true},
        {"(true || false) && false", kRgb8, false},
        {"in (PSHOP_ImageDepth, 8, 16) && !(PSHOP_ImageMode == LabMode)", kRgb16, true},
        {"in (PSHOP_ImageMode, GrayScaleMode, IndexedColorMode, RGBMode, CMYKMode, HSLMode, HSBMode, "
         "MultichannelMode, DuotoneMode, LabMode, Gray16Mode, RGB48Mode)",
         kIndexed, true},
        // The deep-capable form of the host's own filters: deep modes without a name by their depth.
        {"in (PSHOP_ImageMode, RGBMode, RGB48Mode) || PSHOP_ImageDepth == 16 || PSHOP_ImageDepth == 32", kHsb16,
         true},
        {"in (PSHOP_ImageMode, RGBMode, RGB48Mode) || PSHOP_ImageDepth == 16 || PSHOP_ImageDepth == 32", kIndexed,
         false},
        {"(in (PSHOP_ImageMode, RGBMode) || PSHOP_ImageDepth == 16) && true", kHsb16, true},
        {"  PSHOP_ImageMode\t==\nRGBMode  ", kRgb8, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(evaluateEnableExpression(c.expression, c.image), c.expected)
            << c.expression << " for mode " << c.image.imageMode << " at " << c.image.depth << " bits";
    }
}

// What this shows: a mistake throws wherever it is, even where the value is
// already decided, so that a bundle with one is refused for every document.
TEST(EnableExpressionTest, RefusesMistakes) {
    struct Case {
        const char* expression;
        const char* problem;
    } cases[] = {
        {"", "an unfinished expression"},
        {"in (PSHOP_ImageMode, RGBMode", "')' missing"},
        {"in PSHOP_ImageMode, RGBMode)", "'(' missing"},
        {"in (PSHOP_ImageMode)", "nothing to compare with"},
        {"in (PSHOP_ImageMode, RGBmode)", "the unknown name RGBmode"},
        {"true || in (PSHOP_ImageMode, RGB64Mode)", "the unknown name RGB64Mode"},
        // Names by analogy with the mode constants, which no published filter spells.
        {"in (PSHOP_ImageMode, BitmapMode)", "the unknown name BitmapMode"},
        {"in (PSHOP_ImageMode, RGBMode, Lab48Mode)", "the unknown name Lab48Mode"},
        {"in (PSHOP_ImageMode, CMYK64Mode)", "the unknown name CMYK64Mode"},
        {"in (PSHOP_ImageMode, Duotone16Mode)", "the unknown name Duotone16Mode"},
        {"in (PSHOP_ImageMode, RGB96Mode)", "the unknown name RGB96Mode"},
        {"in (PSHOP_ImageMode, Gray32Mode)", "the unknown name Gray32Mode"},
        {"in (PSHOP_ImageMode, DeepMultichannelMode)", "the unknown name DeepMultichannelMode"},
        {"PSHOP_ImageType == RGBMode", "the unknown name PSHOP_ImageType"},
        {"PSHOP_ImageMode = RGBMode", "unexpected '='"},
        {"true | false", "unexpected '|'"},
        {"true false", "unexpected 'f'"},
        {"PSHOP_ImageMode", "the expression is a number"},
        {"PSHOP_ImageDepth && true", "the left of && is a number"},
        {"!PSHOP_ImageDepth", "the operand of ! is a number"},
        {"PSHOP_ImageDepth == true", "not of one kind"},
        {"in (true, false)", "not a number"},
        {"(true", "')' missing"},
        {"true)", "unexpected ')'"},
        {"PSHOP_ImageDepth == 99999999999", "a number too large"},
    };
    for (const Case& c : cases) {
        try {
            evaluateEnableExpression(c.expression, kRgb8);
            ADD_FAILURE() << "\"" << c.expression << "\" was accepted";
        } catch (const EnableExpressionError& error) {
            EXPECT_NE(std::string(error.what()).find(c.problem), std::string::npos)
                << "\"" << c.expression << "\": " << error.what();
        }
    }
}

// What this shows: nesting is bounded, so that no expression can exhaust the
// host's stack; 64 levels are read.
TEST(EnableExpressionTest, BoundsTheNesting) {
    // Repeats the opening character, adds "true" and repeats the closing text: two levels of '('
    // and ")" give "((true))". An empty closing text suits '!', which has no partner, and also
    // leaves parentheses open on purpose.
    const auto nested = [](int levels, char open, std::string_view close) {
        std::string text(static_cast<std::size_t>(levels), open);
        text += "true";
        for (int i = 0; i < levels; ++i) text += close;
        return text;
    };
    EXPECT_TRUE(evaluateEnableExpression(nested(64, '(', ")"), kRgb8));
    // An odd number of negations turns true into false. With 64 the answer would be true, the same
    // as if every '!' had been ignored.
    EXPECT_FALSE(evaluateEnableExpression(nested(63, '!', ""), kRgb8));
    // 65 is the first refused depth, for parentheses and negations alike. The last string has
    // 100000 open parentheses and no closing one, so the limit has to stop the reading on the way
    // in, before a missing ')' could be noticed.
    for (const std::string& deep : {nested(65, '(', ")"), nested(65, '!', ""), nested(100000, '(', "")}) {
        try {
            evaluateEnableExpression(deep, kRgb8);
            // Reports the size rather than the text, which can be over 100000 characters long.
            ADD_FAILURE() << deep.size() << " characters of nesting were accepted";
        } catch (const EnableExpressionError& error) {
            // Checking the message matters for the unclosed string, which would also be refused
            // for its missing ')'.
            EXPECT_NE(std::string(error.what()).find("nesting deeper than 64 levels"), std::string::npos);
        }
    }
}

// What this shows: messages name every mode, also those the expressions do not take.
TEST(EnableExpressionTest, NamesEveryImageMode) {
    EXPECT_EQ(imageModeName(plugInModeBitmap), "BitmapMode");
    EXPECT_EQ(imageModeName(plugInModeDeepMultichannel), "DeepMultichannelMode");
    EXPECT_EQ(imageModeName(plugInModeGray32), "Gray32Mode");
    EXPECT_EQ(imageModeName(18), "");
    EXPECT_EQ(imageModeName(-1), "");
}

}  // namespace
}  // namespace kovira::host
