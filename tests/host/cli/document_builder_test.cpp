// Images into host documents of every mode and depth, and back, through the simulated host's colour management.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host/cli/cli_error.h"
#include "host/cli/document_builder.h"
#include "tests/host/cli/colour_difference.h"

namespace kovira::host {
namespace {

struct Colour {
    float red, green, blue, alpha;
};

// Muted colours every mode can hold, and greys, with alphas across the range.
const std::vector<Colour> kColourful = {
    {0.80f, 0.60f, 0.50f, 1.00f}, {0.30f, 0.50f, 0.70f, 0.50f}, {0.50f, 0.50f, 0.50f, 0.25f},
    {0.25f, 0.30f, 0.25f, 0.00f}, {0.90f, 0.85f, 0.80f, 0.75f}, {0.60f, 0.40f, 0.30f, 1.00f},
};
const std::vector<Colour> kGreys = {
    {0.10f, 0.10f, 0.10f, 1.00f}, {0.30f, 0.30f, 0.30f, 0.50f}, {0.50f, 0.50f, 0.50f, 0.25f},
    {0.70f, 0.70f, 0.70f, 0.00f}, {0.90f, 0.90f, 0.90f, 0.75f}, {0.95f, 0.95f, 0.95f, 1.00f},
};

RasterImage imageOf(const std::vector<Colour>& colours, bool withAlpha) {
    RasterImage image;
    image.width = static_cast<int>(colours.size());
    image.height = 2;
    image.colorBands = 3;
    image.hasAlpha = withAlpha;
    for (int y = 0; y < image.height; ++y) {
        for (const Colour& c : colours) {
            image.samples.insert(image.samples.end(), {c.red, c.green, c.blue});
            if (withAlpha) image.samples.push_back(c.alpha);
        }
    }
    return image;
}

struct RoundTrip {
    DocumentMode mode;
    int depth;
    bool greysOnly;    // a mode that holds no hue
    double tolerance;  // of a colour band, in the 0..1 range
};

// 8-bit modes converted by the suite lose a few steps; the palette and the threshold lose more.
const RoundTrip kRoundTrips[] = {
    {DocumentMode::rgb, 8, false, 0.5 / 255}, {DocumentMode::rgb, 16, false, 0.5 / 255},
    {DocumentMode::rgb, 32, false, 1e-5},     {DocumentMode::gray, 8, true, 3.0 / 255},
    {DocumentMode::gray, 16, true, 3.0 / 255}, {DocumentMode::gray, 32, true, 3.0 / 255},
    {DocumentMode::cmyk, 8, false, 6.0 / 255}, {DocumentMode::cmyk, 16, false, 4.0 / 255},
    {DocumentMode::lab, 8, false, 3.0 / 255},  {DocumentMode::lab, 16, false, 2.0 / 255},
    {DocumentMode::hsb, 8, false, 3.0 / 255},  {DocumentMode::hsb, 16, false, 2.0 / 255},
    {DocumentMode::hsl, 8, false, 3.0 / 255},  {DocumentMode::hsl, 16, false, 2.0 / 255},
    {DocumentMode::duotone, 8, true, 3.0 / 255}, {DocumentMode::duotone, 16, true, 3.0 / 255},
    {DocumentMode::multichannel, 8, false, 0.5 / 255}, {DocumentMode::multichannel, 16, false, 0.5 / 255},
    {DocumentMode::indexed, 8, false, 0.5 / 3 + 1e-6},
    {DocumentMode::bitmap, 8, true, 0.11},
};

std::string caseName(DocumentMode mode, int depth) {
    return std::to_string(depth) + "-bit " + std::string(documentModeName(mode));
}

// What this shows: every mode and depth the host has takes an RGB image and gives it back
// within that mode's precision, and the transparency plane comes back as it went in.
TEST(DocumentBuilderTest, RoundTripThroughEveryModeAndDepth) {
    for (const RoundTrip& trip : kRoundTrips) {
        const std::string name = caseName(trip.mode, trip.depth);
        const RasterImage image = imageOf(trip.greysOnly ? kGreys : kColourful, true);
        const Document document = buildDocument(image, trip.mode, trip.depth, true);
        ASSERT_EQ(document.imageMode(), hostImageMode(trip.mode, trip.depth)) << name;
        EXPECT_EQ(document.depth(), trip.depth) << name;
        EXPECT_EQ(document.planes(), document.colorPlanes() + 1) << name;

        const RasterImage back = documentImage(document);
        EXPECT_EQ(back.colorBands, trip.mode == DocumentMode::gray ? 1 : 3) << name;
        EXPECT_EQ(back.depth, trip.depth) << name;
        ASSERT_TRUE(back.hasAlpha) << name;
        ASSERT_EQ(back.width, image.width) << name;
        ASSERT_EQ(back.height, image.height) << name;

        RasterImage expected = image;
        if (trip.mode == DocumentMode::bitmap) {
            for (float& sample : expected.samples) sample = sample >= 0.5f ? 1.0f : 0.0f;
            for (int y = 0; y < image.height; ++y) {
                for (int x = 0; x < image.width; ++x) expected.at(x, y, 3) = image.at(x, y, 3);
            }
        }
        EXPECT_LE(test::largestColourDifference(expected, back), trip.tolerance + 1e-6) << name;
        const double alphaStep = (trip.depth == 8 ? 0.5 / 255 : trip.depth == 16 ? 0.5 / 32768 : 0.0) + 1e-6;
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                EXPECT_NEAR(back.at(x, y, back.colorBands), image.at(x, y, 3), alphaStep) << name << " alpha at " << x;
            }
        }
    }
}

// What this shows: samples are in the host's units: 0..255, 0..32768, and linear light for floats.
TEST(DocumentBuilderTest, SamplesUseTheHostsUnits) {
    RasterImage image = imageOf({{1.0f, 0.5f, 0.0f, 1.0f}}, false);
    image.height = 1;
    image.samples.resize(3);
    const Document eight = buildDocument(image, DocumentMode::rgb, 8, false);
    EXPECT_EQ(eight.sample(0, 0, 0), 255);
    EXPECT_EQ(eight.sample(0, 0, 1), 128);
    EXPECT_EQ(eight.sample(0, 0, 2), 0);
    const Document sixteen = buildDocument(image, DocumentMode::rgb, 16, false);
    EXPECT_EQ(sixteen.sample(0, 0, 0), 32768);
    EXPECT_EQ(sixteen.sample(0, 0, 1), 16384);
    const Document floats = buildDocument(image, DocumentMode::rgb, 32, false);
    EXPECT_FLOAT_EQ(static_cast<float>(floats.sample(0, 0, 0)), 1.0f);
    EXPECT_NEAR(floats.sample(0, 0, 1), std::pow(0.5, 2.2), 1e-6) << "32-bit documents hold linear light";
    EXPECT_EQ(floats.sample(0, 0, 2), 0.0);
    EXPECT_EQ(eight.planes(), 3) << "no transparency plane unless asked";
    EXPECT_FALSE(documentImage(eight).hasAlpha);

    const Document opaque = buildDocument(image, DocumentMode::cmyk, 16, true);
    EXPECT_EQ(opaque.sample(0, 0, 4), 32768) << "an image without alpha gives an opaque plane";
}

// What this shows: a one-band image makes a gray document as it is, and other modes through the suite.
TEST(DocumentBuilderTest, GrayImagesGoThroughTheSuiteToColourModes) {
    RasterImage gray;
    gray.width = 3;
    gray.height = 1;
    gray.colorBands = 1;
    gray.samples = {0.2f, 0.5f, 0.8f};
    const Document grayDocument = buildDocument(gray, DocumentMode::gray, 8, false);
    EXPECT_EQ(grayDocument.sample(1, 0, 0), 128);
    const RasterImage grayBack = documentImage(grayDocument);
    ASSERT_EQ(grayBack.colorBands, 1);
    EXPECT_NEAR(grayBack.samples[2], 0.8f, 0.5 / 255);

    const Document rgb = buildDocument(gray, DocumentMode::rgb, 16, false);
    for (int x = 0; x < 3; ++x) {
        EXPECT_NEAR(rgb.sample(x, 0, 0), rgb.sample(x, 0, 1), 64) << "neutral at " << x;
        EXPECT_NEAR(rgb.sample(x, 0, 1), rgb.sample(x, 0, 2), 64) << "neutral at " << x;
        EXPECT_NEAR(rgb.sample(x, 0, 1) / 32768, gray.samples[static_cast<std::size_t>(x)], 3.0 / 255) << x;
    }
}

// What this shows: a mode the host has no document for at that depth is refused by name.
TEST(DocumentBuilderTest, RefusesDocumentsTheHostDoesNotHave) {
    const RasterImage image = imageOf(kColourful, false);
    struct Case {
        DocumentMode mode;
        int depth;
    } cases[] = {{DocumentMode::cmyk, 32}, {DocumentMode::lab, 32}, {DocumentMode::hsb, 32},
                 {DocumentMode::indexed, 16}, {DocumentMode::bitmap, 32}, {DocumentMode::multichannel, 32},
                 {DocumentMode::rgb, 12}};
    for (const Case& c : cases) {
        const std::string name = caseName(c.mode, c.depth);
        try {
            buildDocument(image, c.mode, c.depth, false);
            ADD_FAILURE() << name << " was built";
        } catch (const CliError& error) {
            EXPECT_EQ(std::string(error.what()), "the host has no " + name + " documents");
        }
    }
}

}  // namespace
}  // namespace kovira::host
