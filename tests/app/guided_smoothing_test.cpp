// The smoothing itself: the streaming box mean against a plain one, and bands
// over threads giving the same picture as one pass.
#include "app/reference_app/guided_smoothing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "app/reference_app/box_mean.h"
#include "tests/app/segment_builder.h"

namespace kovira::app {
namespace {

std::vector<float> randomPlane(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    std::vector<float> plane(count);
    for (float& sample : plane) {
        sample = value(generator);
    }
    return plane;
}

// The mean over the window truncated at the plane's edges, summed directly.
float plainMean(const std::vector<float>& plane, std::size_t width, std::size_t rows, std::size_t radius,
                std::size_t x, std::size_t y) {
    double sum = 0;
    int count = 0;
    for (std::size_t row = y > radius ? y - radius : 0; row <= std::min(rows - 1, y + radius); ++row) {
        for (std::size_t column = x > radius ? x - radius : 0; column <= std::min(width - 1, x + radius);
             ++column) {
            sum += plane[row * width + column];
            ++count;
        }
    }
    return static_cast<float>(sum / count);
}

struct PlaneShape {
    std::size_t width;
    std::size_t rows;
    std::size_t radius;
};

// What this shows: every row comes out once, in order, equal to the directly summed mean,
// including planes smaller than the window.
TEST(BoxMeanTest, MatchesPlainSums) {
    const std::vector<PlaneShape> shapes = {
        {1, 1, 0}, {1, 1, 3}, {7, 5, 0}, {7, 5, 1}, {7, 5, 2}, {7, 5, 4}, {5, 7, 9}, {40, 33, 3}, {3, 40, 6},
    };
    for (const PlaneShape& shape : shapes) {
        SCOPED_TRACE(::testing::Message() << shape.width << "x" << shape.rows << " radius " << shape.radius);
        const std::vector<float> plane = randomPlane(shape.width * shape.rows, 7);
        BoxMean mean(shape.width, shape.rows, shape.radius);
        std::size_t row = 0;
        auto check = [&](std::span<const float> means) {
            ASSERT_LT(row, shape.rows);
            for (std::size_t x = 0; x < shape.width; ++x) {
                EXPECT_NEAR(means[x], plainMean(plane, shape.width, shape.rows, shape.radius, x, row), 1e-5)
                    << "at " << x << "," << row;
            }
            ++row;
        };
        for (std::size_t y = 0; y < shape.rows; ++y) {
            const auto means = mean.push({plane.data() + y * shape.width, shape.width});
            if (!means.empty()) {
                check(means);
            }
        }
        for (auto means = mean.drain(); !means.empty(); means = mean.drain()) {
            check(means);
        }
        EXPECT_EQ(row, shape.rows);
    }
}

std::vector<std::uint8_t> smoothed(std::uint8_t depth, std::uint32_t width, std::uint32_t height,
                                   std::uint32_t rowBytes, SmoothingStrength strength, unsigned threads) {
    test::SegmentContent content{test::makeImageHeader(width, height, depth, rowBytes),
                                 std::vector<std::uint8_t>(std::size_t{rowBytes} * height), {}};
    std::mt19937 generator(depth);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t i = 0; i < width * 3; ++i) {
            std::uint8_t* sample = content.image.data() + std::size_t{y} * rowBytes + i * (depth / 8);
            const float value = (y / 20 + i / 30) % 2 ? 0.7f : 0.3f;
            const float noisy = value + std::uniform_real_distribution<float>(-0.05f, 0.05f)(generator);
            if (depth == 8) {
                *sample = static_cast<std::uint8_t>(std::lround(noisy * 255));
            } else {
                std::memcpy(sample, &noisy, sizeof noisy);
            }
        }
    }
    std::vector<std::uint8_t> segment = test::buildSegmentBytes(content);
    const SegmentView view = parseSegment(segment);
    smoothImage(view, strength, threads);
    return {view.image.begin(), view.image.end()};
}

// What this shows: splitting the rows into bands on several threads gives the picture one pass gives
// (up to the rounding of running sums that start at different rows).
TEST(GuidedSmoothingTest, BandsOnThreadsMatchOnePass) {
    const SmoothingStrength strength{5, 0.02f * 0.02f};
    const std::vector<std::uint8_t> onePass8 = smoothed(8, 61, 300, 61 * 3 + 3, strength, 1);
    const std::vector<std::uint8_t> bands8 = smoothed(8, 61, 300, 61 * 3 + 3, strength, 8);
    ASSERT_EQ(onePass8.size(), bands8.size());
    for (std::size_t i = 0; i < onePass8.size(); ++i) {
        ASSERT_LE(std::abs(int{onePass8[i]} - int{bands8[i]}), 1) << "8-bit byte " << i;
    }
    const std::uint32_t rowBytes = 61 * 12 + 4;
    const std::vector<std::uint8_t> onePass32 = smoothed(32, 61, 300, rowBytes, strength, 1);
    const std::vector<std::uint8_t> bands32 = smoothed(32, 61, 300, rowBytes, strength, 8);
    for (std::size_t y = 0; y < 300; ++y) {
        for (std::size_t i = 0; i < 61 * 3; ++i) {
            float one = 0;
            float banded = 0;
            std::memcpy(&one, onePass32.data() + y * rowBytes + i * 4, 4);
            std::memcpy(&banded, bands32.data() + y * rowBytes + i * 4, 4);
            ASSERT_NEAR(one, banded, 1e-4) << "32-bit sample " << i << " of row " << y;
        }
    }
}

// What this shows: samples a float image cannot smooth (not finite, or far out of range) are kept as
// they are and do not spoil their neighbours.
TEST(GuidedSmoothingTest, KeepsUnfilterableFloatSamples) {
    const std::uint32_t width = 9;
    const std::uint32_t height = 9;
    const std::uint32_t rowBytes = width * 12;
    test::SegmentContent content{test::makeImageHeader(width, height, 32, rowBytes),
                                 std::vector<std::uint8_t>(std::size_t{rowBytes} * height), {}};
    std::vector<float> samples(width * height * 3, 0.5f);
    samples[4 * 27 + 12] = std::nanf("");
    samples[4 * 27 + 13] = INFINITY;
    samples[4 * 27 + 14] = 3.0e38f;
    samples[2 * 27 + 3] = 0.9f;
    std::memcpy(content.image.data(), samples.data(), content.image.size());
    std::vector<std::uint8_t> segment = test::buildSegmentBytes(content);
    const SegmentView view = parseSegment(segment);
    smoothImage(view, {2, 0.05f * 0.05f}, 2);
    std::vector<float> after(samples.size());
    std::memcpy(after.data(), view.image.data(), view.image.size());
    EXPECT_TRUE(std::isnan(after[4 * 27 + 12]));
    EXPECT_EQ(after[4 * 27 + 13], INFINITY);
    EXPECT_EQ(after[4 * 27 + 14], 3.0e38f);
    EXPECT_LT(after[2 * 27 + 3], 0.9f) << "the bright speck was not smoothed";
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (i < 4 * 27 + 12 || i > 4 * 27 + 14) {
            EXPECT_TRUE(after[i] >= 0.0f && after[i] <= 1.0f) << "sample " << i << " is " << after[i];
        }
    }
}

}  // namespace
}  // namespace kovira::app
