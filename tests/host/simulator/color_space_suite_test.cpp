// The simulated host's colour conversions: placement, encodings and round trips.
#include "host/simulator/color_space_suite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace kovira::host {
namespace {

constexpr int16 kRgb = plugIncolorServicesRGBSpace;
constexpr int16 kHsb = plugIncolorServicesHSBSpace;
constexpr int16 kCmyk = plugIncolorServicesCMYKSpace;
constexpr int16 kLab = plugIncolorServicesLabSpace;
constexpr int16 kGray = plugIncolorServicesGraySpace;
constexpr int16 kHsl = plugIncolorServicesHSLSpace;
constexpr std::array<int16, 6> kSpaces = {kRgb, kHsb, kCmyk, kLab, kGray, kHsl};

const char* spaceName(int16 space) {
    static constexpr const char* kNames[] = {"RGB", "HSB", "CMYK", "Lab", "Gray", "HSL"};
    return space >= 0 && space < 6 ? kNames[space] : "?";
}

using Value8 = std::array<int, 4>;

std::string text(const Value8& value) {
    return "(" + std::to_string(value[0]) + ", " + std::to_string(value[1]) + ", " + std::to_string(value[2]) +
           ", " + std::to_string(value[3]) + ")";
}

template <typename Color>
Value8 valueOf(const Color& color) {
    return {color[0], color[1], color[2], color[3]};
}

template <typename Color>
void setValue(Color& color, const Value8& value) {
    for (int c = 0; c < 4; ++c) {
        color[c] = static_cast<std::remove_extent_t<Color>>(value[c]);
    }
}

// Only the components a space uses take part in a comparison.
int firstComponent(int16 space) {
    return space == kCmyk ? 0 : space == kGray ? 3 : 1;
}

template <typename Color>
int largestDifference(const Color& a, const Color& b, int16 space) {
    int largest = 0;
    for (int c = firstComponent(space); c < 4; ++c) {
        largest = std::max(largest, std::abs(int{a[c]} - int{b[c]}));
    }
    return largest;
}

// Working colours in one flat block, as a host would hand them over.
template <typename Color>
class ColorArray {
public:
    using Component = std::remove_extent_t<Color>;
    explicit ColorArray(std::size_t count) : components_(count * 4) {}
    Color* data() { return reinterpret_cast<Color*>(components_.data()); }
    Color& operator[](std::size_t index) { return data()[index]; }
    int count() const { return static_cast<int>(components_.size() / 4); }

private:
    std::vector<Component> components_;
};

// A grid of RGB colours through the whole cube, extremes included.
template <typename Color>
ColorArray<Color> rgbGrid(int top) {
    constexpr int kSteps = 7;
    ColorArray<Color> grid(kSteps * kSteps * kSteps);
    std::size_t index = 0;
    for (int r = 0; r < kSteps; ++r) {
        for (int g = 0; g < kSteps; ++g) {
            for (int b = 0; b < kSteps; ++b) {
                setValue(grid[index++], Value8{0, r * top / (kSteps - 1), g * top / (kSteps - 1), b * top / (kSteps - 1)});
            }
        }
    }
    return grid;
}

// What this shows: the documented encodings of known colours in every space, at both precisions.
TEST(ConvertColors, KnownColoursGetTheirDocumentedEncodings) {
    struct Case {
        Value8 rgb;
        int16 space;
        Value8 expected8;
        Value8 expected16;
        int tolerance8;
        int tolerance16;
    };
    const Case cases[] = {
        {{0, 255, 255, 255}, kLab, {0, 255, 128, 128}, {0, 32768, 16384, 16384}, 1, 40},
        {{0, 0, 0, 0}, kLab, {0, 0, 128, 128}, {0, 0, 16384, 16384}, 1, 40},
        {{0, 255, 255, 255}, kCmyk, {0, 0, 0, 0}, {0, 0, 0, 0}, 1, 100},
        {{0, 255, 255, 255}, kGray, {0, 0, 0, 255}, {0, 0, 0, 32768}, 0, 0},
        {{0, 255, 0, 0}, kGray, {0, 0, 0, 76}, {0, 0, 0, 9798}, 0, 1},
        {{0, 0, 255, 0}, kGray, {0, 0, 0, 150}, {0, 0, 0, 19235}, 0, 1},
        {{0, 255, 0, 0}, kHsb, {0, 0, 255, 255}, {0, 0, 32768, 32768}, 0, 0},
        {{0, 0, 0, 255}, kHsb, {0, 170, 255, 255}, {0, 21845, 32768, 32768}, 0, 0},
        {{0, 128, 128, 128}, kHsb, {0, 0, 0, 128}, {0, 0, 0, 16448}, 0, 0},
        {{0, 255, 0, 0}, kHsl, {0, 0, 255, 128}, {0, 0, 32768, 16384}, 0, 0},
        {{0, 0, 255, 0}, kHsl, {0, 85, 255, 128}, {0, 10923, 32768, 16384}, 0, 0},
        {{0, 255, 255, 255}, kHsl, {0, 0, 0, 255}, {0, 0, 0, 32768}, 0, 0},
    };
    for (const Case& c : cases) {
        Color8 color8;
        setValue(color8, c.rgb);
        convertColors(kRgb, c.space, &color8, 1);
        Color8 expected8;
        setValue(expected8, c.expected8);
        EXPECT_LE(largestDifference(color8, expected8, c.space), c.tolerance8)
            << text(c.rgb) << " to " << spaceName(c.space) << " gave " << text(valueOf(color8));

        Color16 color16;
        Value8 rgb16 = c.rgb;
        for (int& component : rgb16) {
            component = component * 32768 / 255;
        }
        setValue(color16, rgb16);
        convertColors(kRgb, c.space, &color16, 1);
        Color16 expected16;
        setValue(expected16, c.expected16);
        EXPECT_LE(largestDifference(color16, expected16, c.space), c.tolerance16)
            << text(rgb16) << " to " << spaceName(c.space) << " (16-bit) gave " << text(valueOf(color16));
    }
    // Black in CMYK carries ink in every plate, the most in K.
    Color8 black = {0, 0, 0, 0};
    convertColors(kRgb, kCmyk, &black, 1);
    EXPECT_GT(black[3], 200) << text(valueOf(black));
    EXPECT_GT(black[0], 50) << text(valueOf(black));
}

// What this shows: conversion is in place and never writes the components a space leaves unused.
TEST(ConvertColors, LeavesUnusedComponentsAlone) {
    for (int16 space : kSpaces) {
        if (space == kCmyk || space == kRgb) {
            continue;
        }
        Color8 color = {77, 10, 200, 30};
        convertColors(kRgb, space, &color, 1);
        EXPECT_EQ(color[0], 77) << "to " << spaceName(space);
        if (space == kGray) {
            EXPECT_EQ(color[1], 10) << "gray keeps component 1";
            EXPECT_EQ(color[2], 200) << "gray keeps component 2";
        }
        Color16 wide = {777, 100, 2000, 300};
        convertColors(space, kRgb, &wide, 1);
        EXPECT_EQ(wide[0], 777) << "from " << spaceName(space);
    }
}

// What this shows: identical spaces, unknown spaces and empty counts leave the colours untouched.
TEST(ConvertColors, SameOrUnknownSpacesAndEmptyCountsLeaveTheColours) {
    Color8 color = {1, 2, 3, 4};
    convertColors(kLab, kLab, &color, 1);
    convertColors(kRgb, 9, &color, 1);
    convertColors(-1, kRgb, &color, 1);
    convertColors(kRgb, kLab, &color, 0);
    EXPECT_EQ(valueOf(color), (Value8{1, 2, 3, 4}));
}

template <typename Color>
void checkRoundTrips(int top, int tolerance, int cmykTolerance, const char* precision) {
    for (int16 home : kSpaces) {
        const int allowed = home == kCmyk ? cmykTolerance : tolerance;
        // Colours that a document in `home` can hold: RGB colours brought into it.
        ColorArray<Color> original = rgbGrid<Color>(top);
        const int count = original.count();
        convertColors(kRgb, home, original.data(), count);
        ColorArray<Color> originalRgb = original;
        convertColors(home, kRgb, originalRgb.data(), count);

        ColorArray<Color> travelled = originalRgb;
        convertColors(kRgb, home, travelled.data(), count);
        // Hue-based spaces lose hue in grays, so both ends are compared as RGB.
        ColorArray<Color> travelledRgb = travelled;
        convertColors(home, kRgb, travelledRgb.data(), count);
        for (int i = 0; i < count; ++i) {
            EXPECT_LE(largestDifference(originalRgb[i], travelledRgb[i], kRgb), allowed)
                << precision << " " << spaceName(home) << " " << text(valueOf(original[i])) << " came back as "
                << text(valueOf(travelled[i]));
        }
    }
}

// What this shows: a document colour of every space taken to RGB and back shows the same RGB
// within the conversions' rounding, at 8 bits (0..255 steps) and at 16 bits (0..32768 steps).
// The CMYK profile's two directions are tables that are not exact inverses: up to about 5%.
TEST(ConvertColors, RoundTripsThroughRgb) {
    checkRoundTrips<Color8>(255, 3, 16, "8-bit");
    checkRoundTrips<Color16>(32768, 40, 2048, "16-bit");
}

// What this shows: a conversion between two spaces other than RGB is the same as going through RGB.
TEST(ConvertColors, ConvertsBetweenAnyTwoSpacesThroughRgb) {
    for (int16 from : kSpaces) {
        for (int16 to : kSpaces) {
            if (from == kRgb || to == kRgb || from == to) {
                continue;
            }
            ColorArray<Color16> direct = rgbGrid<Color16>(32768);
            convertColors(kRgb, from, direct.data(), direct.count());
            ColorArray<Color16> stepped = direct;
            convertColors(from, to, direct.data(), direct.count());
            convertColors(from, kRgb, stepped.data(), stepped.count());
            convertColors(kRgb, to, stepped.data(), stepped.count());
            // Compared as RGB: a hue near gray swings with the rounding of the RGB step.
            convertColors(to, kRgb, direct.data(), direct.count());
            convertColors(to, kRgb, stepped.data(), stepped.count());
            for (int i = 0; i < direct.count(); ++i) {
                EXPECT_LE(largestDifference(direct[i], stepped[i], kRgb), 40)
                    << spaceName(from) << " to " << spaceName(to) << ": " << text(valueOf(direct[i])) << " vs "
                    << text(valueOf(stepped[i]));
            }
        }
    }
}

// What this shows: Lab and gray documents return to their own values through RGB, as the exchange takes them.
TEST(ConvertColors, DocumentSpacesSurviveRgb) {
    struct Case {
        int16 space;
        int tolerance8;
        int tolerance16;
    };
    // CMYK is left out: many ink mixtures show one colour, so its plates may trade ink.
    for (const Case c : {Case{kLab, 2, 40}, Case{kGray, 0, 0}}) {
        ColorArray<Color8> eight = rgbGrid<Color8>(255);
        ColorArray<Color16> sixteen = rgbGrid<Color16>(32768);
        const int count = eight.count();
        convertColors(kRgb, c.space, eight.data(), count);
        convertColors(kRgb, c.space, sixteen.data(), count);
        ColorArray<Color8> eightBack = eight;
        ColorArray<Color16> sixteenBack = sixteen;
        convertColors(c.space, kRgb, eightBack.data(), count);
        convertColors(kRgb, c.space, eightBack.data(), count);
        convertColors(c.space, kRgb, sixteenBack.data(), count);
        convertColors(kRgb, c.space, sixteenBack.data(), count);
        for (int i = 0; i < count; ++i) {
            EXPECT_LE(largestDifference(eight[i], eightBack[i], c.space), c.tolerance8)
                << spaceName(c.space) << " " << text(valueOf(eight[i])) << " came back as " << text(valueOf(eightBack[i]));
            EXPECT_LE(largestDifference(sixteen[i], sixteenBack[i], c.space), c.tolerance16)
                << spaceName(c.space) << " " << text(valueOf(sixteen[i])) << " came back as "
                << text(valueOf(sixteenBack[i]));
        }
    }
}

}  // namespace
}  // namespace kovira::host
