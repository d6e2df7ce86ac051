// The skin retouch on small synthetic pictures: what the mask takes in and keeps
// out, and what the smoothing it weighs does to the image at every depth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/reference_app/guided_smoothing.h"
#include "app/reference_app/skin_mask.h"
#include "tests/app/segment_builder.h"
#include "tests/app/test_samples.h"

namespace kovira::app {
namespace {

struct Rgb {
    float red;
    float green;
    float blue;
};

constexpr Rgb kSkin{0.80f, 0.62f, 0.52f};
constexpr Rgb kSaturatedBlue{0.10f, 0.20f, 0.90f};

struct ColourCase {
    const char* name;
    Rgb colour;
    bool skin;
};

// What this shows: skin tones from fair to deep count as skin; greys, white, black, saturated
// colours, browns without blue and the warm greys of walls count for nothing at all.
TEST(SkinMaskTest, TellsSkinFromOtherColours) {
    const std::vector<ColourCase> cases = {
        {"fair skin", {0.86f, 0.72f, 0.63f}, true},
        {"light skin", kSkin, true},
        {"tanned skin", {0.70f, 0.52f, 0.40f}, true},
        {"dark skin", {0.45f, 0.30f, 0.22f}, true},
        {"deep skin", {0.33f, 0.21f, 0.15f}, true},
        {"white", {1.0f, 1.0f, 1.0f}, false},
        {"black", {0.0f, 0.0f, 0.0f}, false},
        {"mid grey", {0.5f, 0.5f, 0.5f}, false},
        {"beige wall", {0.71f, 0.67f, 0.63f}, false},
        {"saturated blue", kSaturatedBlue, false},
        {"flag red", {0.75f, 0.12f, 0.16f}, false},
        {"orange cloth", {0.80f, 0.32f, 0.16f}, false},
        {"grass green", {0.20f, 0.60f, 0.20f}, false},
        {"dark brown", {0.20f, 0.12f, 0.02f}, false},
        {"ochre paint", {0.31f, 0.19f, 0.01f}, false},
    };
    for (const ColourCase& colour : cases) {
        const float likelihood = skinLikelihood(colour.colour.red, colour.colour.green, colour.colour.blue);
        if (colour.skin) {
            EXPECT_GT(likelihood, 0.9f) << colour.name;
        } else {
            EXPECT_EQ(likelihood, 0.0f) << colour.name;
        }
    }
}

// A plane of colours, one per pixel, read by the mask as the app reads its image.
struct Picture {
    std::size_t width;
    std::size_t height;
    std::vector<Rgb> pixels;

    Rgb& at(std::size_t x, std::size_t y) { return pixels[y * width + x]; }
    std::vector<std::uint8_t> mask(SkinMaskShape shape) const {
        return skinMask(width, height, 0, height,
                        [this](std::size_t row, std::span<float> rgb) {
                            for (std::size_t x = 0; x < width; ++x) {
                                const Rgb& pixel = pixels[row * width + x];
                                rgb[3 * x] = pixel.red;
                                rgb[3 * x + 1] = pixel.green;
                                rgb[3 * x + 2] = pixel.blue;
                            }
                        },
                        shape);
    }
};

// What this shows: the mask is 255 inside a skin patch, 0 well outside it, and climbs between
// the two in steps no larger than one window's share: no edge.
TEST(SkinMaskTest, IsFeatheredAtThePatchBorder) {
    Picture picture{60, 30, std::vector<Rgb>(60 * 30, kSaturatedBlue)};
    for (std::size_t y = 0; y < 30; ++y) {
        for (std::size_t x = 30; x < 60; ++x) {
            picture.at(x, y) = kSkin;
        }
    }
    const SkinMaskShape shape{1, 3};
    const std::vector<std::uint8_t> mask = picture.mask(shape);
    const std::size_t window = 2 * shape.featherRadius + 1;
    for (std::size_t y = 0; y < 30; ++y) {
        const std::uint8_t* row = mask.data() + y * 60;
        EXPECT_EQ(row[20], 0) << "row " << y;
        EXPECT_EQ(row[45], 255) << "row " << y;
        for (std::size_t x = 1; x < 60; ++x) {
            EXPECT_LE(std::abs(int{row[x]} - int{row[x - 1]}), static_cast<int>(255 / window + 1))
                << "step at " << x << "," << y;
        }
    }
    const auto between = std::count_if(mask.begin(), mask.end(), [](std::uint8_t m) { return m > 0 && m < 255; });
    EXPECT_GE(between, static_cast<long>(30 * (window - 1))) << "no soft border";
}

// What this shows: on skin, dark fine lines (brows, lashes, lettering on skin) and the skin right
// beside them are kept out of the mask; skin away from them is fully in.
TEST(SkinMaskTest, KeepsAwayFromFineDetail) {
    Picture picture{40, 40, std::vector<Rgb>(40 * 40, kSkin)};
    for (std::size_t x = 0; x < 40; ++x) {
        picture.at(x, 20) = {0.15f, 0.10f, 0.08f};
    }
    const std::vector<std::uint8_t> mask = picture.mask({1, 1});
    for (std::size_t x = 0; x < 40; ++x) {
        EXPECT_EQ(mask[20 * 40 + x], 0) << "on the line at " << x;
        EXPECT_LT(mask[21 * 40 + x], 128) << "beside the line at " << x;
        EXPECT_EQ(mask[10 * 40 + x], 255) << "plain skin at " << x;
        EXPECT_EQ(mask[30 * 40 + x], 255) << "plain skin at " << x;
    }
}

// What this shows: skin-coloured areas too small or thin to be skin (a shaded fold of
// cloth, a stripe of paint) are left out entirely, while a face-sized patch beside
// them is fully in.
TEST(SkinMaskTest, LeavesOutSmallPatchesOfSkinColour) {
    Picture picture{120, 60, std::vector<Rgb>(120 * 60, kSaturatedBlue)};
    auto paint = [&](std::size_t left, std::size_t top, std::size_t width, std::size_t height) {
        for (std::size_t y = top; y < top + height; ++y) {
            for (std::size_t x = left; x < left + width; ++x) {
                picture.at(x, y) = kSkin;
            }
        }
    };
    paint(0, 0, 50, 60);   // the face
    paint(75, 5, 3, 50);   // a stripe
    paint(95, 25, 6, 6);   // a fold
    const std::vector<std::uint8_t> mask = picture.mask({1, 1, 10});
    for (std::size_t y = 0; y < 60; ++y) {
        for (std::size_t x = 65; x < 120; ++x) {
            EXPECT_EQ(mask[y * 120 + x], 0) << "at " << x << "," << y;
        }
        EXPECT_EQ(mask[y * 120 + 25], 255) << "inside the face, row " << y;
    }
}

// The test image: a noisy skin patch and a crisp black-and-white "text" pattern,
// apart on a noisy saturated blue, at any depth, with row padding.
constexpr std::uint32_t kWidth = 90;
constexpr std::uint32_t kHeight = 200;
constexpr std::uint32_t kPadding = 5;
constexpr std::uint8_t kPaddingByte = 0x5a;
constexpr std::uint32_t kPatchLeft = 8;
constexpr std::uint32_t kPatchRight = 40;
constexpr std::uint32_t kPatchTop = 20;
constexpr std::uint32_t kPatchBottom = 180;
constexpr std::uint32_t kTextLeft = 55;
constexpr std::uint32_t kTextRight = 85;

bool inText(std::uint32_t x, std::uint32_t y) {
    return x >= kTextLeft && x < kTextRight && y >= kPatchTop && y < kPatchBottom;
}

bool inPatch(std::uint32_t x, std::uint32_t y, std::uint32_t margin) {
    return x + margin >= kPatchLeft && x < kPatchRight + margin && y + margin >= kPatchTop && y < kPatchBottom + margin;
}

float pictureSample(std::uint32_t x, std::uint32_t y, std::uint32_t channel, std::mt19937& noise) {
    std::uniform_real_distribution<float> jitter(-0.04f, 0.04f);
    const float grain = jitter(noise);
    if (inText(x, y)) {
        // Strokes two pixels wide in cells of 5 × 7, like small lettering.
        const bool ink = (x % 5 < 2) != (y % 7 < 3);
        return ink ? 0.0f : 1.0f;
    }
    const Rgb colour = inPatch(x, y, 0) ? kSkin : kSaturatedBlue;
    const float value = channel == 0 ? colour.red : channel == 1 ? colour.green : colour.blue;
    return std::clamp(value + grain, 0.0f, 1.0f);
}

std::uint32_t bytesPerSample(std::uint8_t depth) {
    return depth / 8u;
}

std::uint32_t rowBytes(std::uint8_t depth) {
    return kWidth * 3 * bytesPerSample(depth) + kPadding;
}

test::SegmentContent picture(std::uint8_t depth) {
    const std::uint32_t stride = rowBytes(depth);
    test::SegmentContent content{test::makeImageHeader(kWidth, kHeight, depth, stride),
                                 std::vector<std::uint8_t>(std::size_t{stride} * kHeight, kPaddingByte), {}};
    std::mt19937 noise(depth);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            for (std::uint32_t c = 0; c < 3; ++c) {
                test::storeTestSample(content.image.data() + y * stride + (x * 3 + c) * bytesPerSample(depth), depth,
                            pictureSample(x, y, c, noise));
            }
        }
    }
    return content;
}

// The image block after the skin retouch of `style` on `threads` threads.
std::vector<std::uint8_t> retouched(const test::SegmentContent& content, Style style, unsigned threads) {
    std::vector<std::uint8_t> segment = test::buildSegmentBytes(content);
    const SegmentView view = parseSegment(segment);
    smoothSkin(view, strengthFor(style, kWidth, kHeight), skinMaskFor(kWidth, kHeight), threads);
    return {view.image.begin(), view.image.end()};
}

// Sample `index` (three to a pixel) of row `y`.
double sampleAt(const std::vector<std::uint8_t>& image, std::uint8_t depth, std::uint32_t index, std::uint32_t y) {
    return test::loadTestSample(image.data() + std::size_t{y} * rowBytes(depth) + index * bytesPerSample(depth), depth);
}

// Grain of the patch away from its border.
double patchDeviation(const std::vector<std::uint8_t>& image, std::uint8_t depth) {
    return test::channelDeviation(
        [&](std::uint32_t x, std::uint32_t y, std::uint32_t c) { return sampleAt(image, depth, x * 3 + c, y); },
        {kPatchLeft + 4, kPatchTop + 4, kPatchRight - 4, kPatchBottom - 4});
}

// Bytes that differ outside the patch and the mask's feather around it: pixels and row padding.
std::string changedOutsideThePatch(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after,
                                   std::uint8_t depth) {
    const std::uint32_t margin = static_cast<std::uint32_t>(skinMaskFor(kWidth, kHeight).featherRadius);
    const std::uint32_t pixelBytes = 3 * bytesPerSample(depth);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t offset = 0; offset < rowBytes(depth); ++offset) {
            const std::uint32_t x = offset / pixelBytes;
            const std::size_t at = std::size_t{y} * rowBytes(depth) + offset;
            if ((x >= kWidth || !inPatch(x, y, margin)) && before[at] != after[at]) {
                return (x >= kWidth ? "row padding of row " : std::string(inText(x, y) ? "text" : "blue") +
                                                                  " pixel " + std::to_string(x) + ", row ") +
                       std::to_string(y);
            }
        }
    }
    return "";
}

// What this shows: at every depth and in both styles the skin patch is smoothed, fashion more
// than natural, the blue and the black-and-white pattern keep every byte, so does the row
// padding, and every result stays in range; bands on threads give what one pass gives.
TEST(SkinRetouchTest, SmoothsTheSkinPatchAndNothingElse) {
    for (const std::uint8_t depth : {8, 16, 32}) {
        SCOPED_TRACE(::testing::Message() << int{depth} << "-bit");
        const test::SegmentContent content = picture(depth);
        const double before = patchDeviation(content.image, depth);
        const std::vector<std::uint8_t> natural = retouched(content, Style::Natural, 4);
        const std::vector<std::uint8_t> fashion = retouched(content, Style::Fashion, 4);
        for (const auto* result : {&natural, &fashion}) {
            SCOPED_TRACE(result == &natural ? "natural" : "fashion");
            EXPECT_LT(patchDeviation(*result, depth), 0.7 * before) << "skin not smoothed";
            EXPECT_EQ(changedOutsideThePatch(content.image, *result, depth), "");
            for (std::uint32_t y = 0; y < kHeight; ++y) {
                for (std::uint32_t i = 0; i < kWidth * 3; ++i) {
                    const double value = sampleAt(*result, depth, i, y);
                    ASSERT_TRUE(value >= 0.0 && value <= 1.0) << "sample " << i << " of row " << y << " is " << value;
                }
            }
        }
        EXPECT_LT(patchDeviation(fashion, depth), patchDeviation(natural, depth)) << "fashion not stronger";

        const std::vector<std::uint8_t> onePass = retouched(content, Style::Fashion, 1);
        for (std::uint32_t y = 0; y < kHeight; ++y) {
            for (std::uint32_t i = 0; i < kWidth * 3; ++i) {
                ASSERT_NEAR(sampleAt(onePass, depth, i, y), sampleAt(fashion, depth, i, y), 1.0 / 255)
                    << "bands differ from one pass at sample " << i << " of row " << y;
            }
        }
    }
}

// What this shows: samples of a float image that cannot be smoothed (not finite, or far out of
// range) keep their bytes even inside skin, and their skin neighbours still come out in range.
TEST(SkinRetouchTest, KeepsUnfilterableSamplesInSkin) {
    test::SegmentContent content = picture(32);
    const std::size_t pixel = (std::size_t{kPatchTop} + 30) * rowBytes(32) + (kPatchLeft + 10) * 12;
    const float unfilterable[3] = {std::nanf(""), INFINITY, 3.0e38f};
    std::memcpy(content.image.data() + pixel, unfilterable, sizeof unfilterable);
    const std::vector<std::uint8_t> after = retouched(content, Style::Fashion, 2);
    EXPECT_EQ(std::memcmp(after.data() + pixel, content.image.data() + pixel, sizeof unfilterable), 0);
    for (const std::size_t neighbour : {pixel - 12, pixel + 12, pixel - rowBytes(32), pixel + rowBytes(32)}) {
        for (std::size_t c = 0; c < 3; ++c) {
            const double value = test::loadTestSample(after.data() + neighbour + 4 * c, 32);
            EXPECT_TRUE(value >= 0.0 && value <= 1.0) << "neighbour sample is " << value;
        }
    }
}

}  // namespace
}  // namespace kovira::app
