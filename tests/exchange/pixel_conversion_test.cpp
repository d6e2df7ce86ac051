// Sample mappings, working-colour placement and the row loop.
#include "exchange/pixel_conversion.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "exchange/color_exception.h"

namespace kovira {
namespace {

template <typename T>
std::vector<std::uint8_t> bytesOf(const std::vector<T>& values, std::size_t offset = 0) {
    std::vector<std::uint8_t> bytes(offset + values.size() * sizeof(T), 0xEE);
    std::memcpy(bytes.data() + offset, values.data(), values.size() * sizeof(T));
    return bytes;
}

float floatAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    float value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

std::string thrownText(const std::function<void()>& action) {
    try {
        action();
    } catch (const ColorException& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

// What this shows: each plane count fills exactly its components (three planes zero component 0) and leaves
// the others as they were.
TEST(UnpackRow, PlacesSamplesByPlaneCount) {
    struct Case {
        std::uint16_t planes;
        std::vector<std::uint8_t> samples;  // two pixels
        std::array<std::array<std::uint8_t, 4>, 2> expected;
    };
    const std::vector<Case> cases = {
        {1, {10, 20}, {{{99, 99, 99, 10}, {99, 99, 99, 20}}}},
        {3, {1, 2, 3, 4, 5, 6}, {{{0, 1, 2, 3}, {0, 4, 5, 6}}}},
        {4, {1, 2, 3, 4, 5, 6, 7, 8}, {{{1, 2, 3, 4}, {5, 6, 7, 8}}}},
        {2, {1, 2, 3, 4}, {{{99, 99, 99, 99}, {99, 99, 99, 99}}}},
        {5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {{{99, 99, 99, 99}, {99, 99, 99, 99}}}},
    };
    for (const Case& c : cases) {
        Color8 row[2];
        std::memset(row, 99, sizeof row);
        unpackRow(row, c.samples.data(), 2, c.planes, 8);
        for (int pixel = 0; pixel < 2; ++pixel) {
            for (int component = 0; component < 4; ++component) {
                EXPECT_EQ(row[pixel][component], c.expected[pixel][component])
                    << "planes " << c.planes << ", pixel " << pixel << ", component " << component;
            }
        }
    }
}

// What this shows: packing reads back the components unpacking wrote, byte for byte, at 8 and 16 bits.
TEST(PackRow, ReturnsTheUnpackedBytes) {
    for (std::uint16_t planes : {1, 3, 4}) {
        std::vector<std::uint8_t> eight(planes * 5);
        std::vector<std::uint16_t> sixteen(planes * 5);
        for (std::size_t i = 0; i < eight.size(); ++i) {
            eight[i] = static_cast<std::uint8_t>(17 * i + 3);
            sixteen[i] = static_cast<std::uint16_t>(1999 * i + 7);
        }
        Color8 row8[5] = {};
        unpackRow(row8, eight.data(), 5, planes, 8);
        std::vector<std::uint8_t> packed8(eight.size());
        packRow(packed8.data(), row8, 5, planes, 8);
        EXPECT_EQ(packed8, eight) << "planes " << planes << ", 8-bit";

        const auto source16 = bytesOf(sixteen);
        Color16 row16[5] = {};
        unpackRow(row16, source16.data(), 5, planes, 16);
        std::vector<std::uint8_t> packed16(source16.size());
        packRow(packed16.data(), row16, 5, planes, 16);
        EXPECT_EQ(packed16, source16) << "planes " << planes << ", 16-bit";
    }
}

// What this shows: samples at odd addresses are read and written whole (no aligned access assumed).
TEST(PackRow, HandlesUnalignedSamples) {
    const std::vector<float> samples = {0.0f, 0.25f, 0.5f};
    const auto source = bytesOf(samples, 1);
    Color16 row[1] = {};
    unpackRow(row, source.data() + 1, 1, 3, 32);
    EXPECT_EQ(row[0][1], 0);
    EXPECT_EQ(row[0][2], 8192);
    EXPECT_EQ(row[0][3], 16384);

    std::vector<std::uint8_t> destination(1 + 3 * sizeof(float), 0xEE);
    packRow(destination.data() + 1, row, 1, 3, 32);
    EXPECT_EQ(destination[0], 0xEE);
    EXPECT_EQ(floatAt(destination, 1 + 4), 0.25f);
    EXPECT_EQ(floatAt(destination, 1 + 8), 0.5f);
}

// What this shows: depths other than 8, 16 and 32 fail with the exact text, before anything is written.
TEST(PackRow, RejectsInvalidDepths) {
    for (std::uint16_t depth : {24, 1, 0, 64}) {
        const std::string expected = "Invalid color depth: " + std::to_string(depth);
        std::vector<std::uint8_t> bytes(64, 0xEE);
        Color8 row8[4];
        Color16 row16[4];
        std::memset(row8, 0x55, sizeof row8);
        std::memset(row16, 0x55, sizeof row16);
        EXPECT_EQ(thrownText([&] { unpackRow(row8, bytes.data(), 4, 3, depth); }), expected) << depth;
        EXPECT_EQ(thrownText([&] { unpackRow(row16, bytes.data(), 4, 3, depth); }), expected) << depth;
        EXPECT_EQ(thrownText([&] { packRow(bytes.data(), row8, 4, 3, depth); }), expected) << depth;
        EXPECT_EQ(thrownText([&] { packRow(bytes.data(), row16, 4, 3, depth); }), expected) << depth;
        EXPECT_EQ(bytes, std::vector<std::uint8_t>(64, 0xEE)) << "depth " << depth << " wrote samples";
        EXPECT_EQ(row8[0][0], 0x55) << "depth " << depth << " wrote a working colour";
        EXPECT_EQ(row16[3][3], 0x5555) << "depth " << depth << " wrote a working colour";
    }
}

// What this shows: the float → 16-bit mapping rounds to the nearest step, saturates at 1.0 and keeps
// only the low 16 bits of a negative product.
TEST(SampleMapping, FloatToComponent) {
    struct Case {
        float sample;
        std::uint16_t component;
    };
    const float justBelowOne = std::nextafter(1.0f, 0.0f);
    const Case cases[] = {
        {0.0f, 0},
        {0.25f, 8192},
        {0.5f, 16384},
        {1.0f, 32768},
        {2.5f, 32768},
        {justBelowOne, 32768},
        {1.0f / 32768.0f * 0.49f, 0},
        {1.0f / 32768.0f * 0.51f, 1},
        {-0.1f, static_cast<std::uint16_t>(65536 - 3276)},  // -3276.8 + 0.5 truncates to -3276
        {-1.0f, static_cast<std::uint16_t>(65536 - 32767)},
        {-1.0e30f, 0},
        {std::nanf(""), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(componentFromFloat(c.sample), c.component) << "sample " << c.sample;
    }
}

// What this shows: the 16-bit → float mapping divides by 32768 without clamping.
TEST(SampleMapping, ComponentToFloat) {
    EXPECT_EQ(floatFromComponent(0), 0.0f);
    EXPECT_EQ(floatFromComponent(16384), 0.5f);
    EXPECT_EQ(floatFromComponent(32768), 1.0f);
    EXPECT_LT(floatFromComponent(65535), 2.0f);
    EXPECT_GT(floatFromComponent(65535), 1.9999f);
}

// What this shows: the pairings the exchange never requests still scale sensibly between ranges.
TEST(SampleMapping, CrossRangePairings) {
    const std::vector<std::uint8_t> eight = {0, 128, 255};
    Color16 row16[1] = {};
    unpackRow(row16, eight.data(), 1, 3, 8);
    EXPECT_EQ(row16[0][1], 0);
    EXPECT_EQ(row16[0][3], 32768);
    std::vector<std::uint8_t> back(3);
    packRow(back.data(), row16, 1, 3, 8);
    EXPECT_EQ(back, eight);

    const std::vector<std::uint16_t> sixteen = {0, 16384, 32768};
    const auto source = bytesOf(sixteen);
    Color8 row8[1] = {};
    unpackRow(row8, source.data(), 1, 3, 16);
    EXPECT_EQ(row8[0][1], 0);
    EXPECT_EQ(row8[0][2], 128);
    EXPECT_EQ(row8[0][3], 255);
}

// A stand-in for the suite's Convert routines: records each call and inverts
// every component, so the data path through the working row is visible. The
// call numbered failingCall (from 0) reports a failure instead.
struct SuiteRecorder {
    static inline std::vector<int> counts;
    static inline std::vector<std::pair<int, int>> spaces;
    static inline std::vector<std::thread::id> threads;
    static inline std::vector<const void*> arrays;
    static inline int failingCall = -1;

    template <typename Color, int Top>
    static SPErr invert(int16 input, int16 output, Color* colors, int16 count) {
        counts.push_back(count);
        spaces.emplace_back(input, output);
        threads.push_back(std::this_thread::get_id());
        arrays.push_back(colors);
        if (static_cast<int>(counts.size()) - 1 == failingCall) {
            return 7;
        }
        for (int i = 0; i < count; ++i) {
            for (auto& component : colors[i]) {
                component = static_cast<std::remove_reference_t<decltype(component)>>(Top - component);
            }
        }
        return kSPNoError;
    }
    static constexpr Convert8Routine convert8 = &invert<Color8, 255>;
    static constexpr Convert16Routine convert16 = &invert<Color16, 32768>;
};

class ConvertRowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        SuiteRecorder::counts.clear();
        SuiteRecorder::spaces.clear();
        SuiteRecorder::threads.clear();
        SuiteRecorder::arrays.clear();
        SuiteRecorder::failingCall = -1;
    }
};

// What this shows: one suite call per row with the row's width, between the formats' spaces,
// strides honoured in both directions, and the bytes beyond a row's pixels left alone.
TEST_F(ConvertRowsTest, ConvertsEachRowOnce) {
    constexpr int kWidth = 3;
    constexpr int kHeight = 4;
    constexpr int kSourceStride = kWidth * 4 + 5;  // CMYK with padding
    constexpr int kDestinationStride = kWidth * 3 + 2;
    std::vector<std::uint8_t> source(kSourceStride * kHeight, 0xAA);
    for (int row = 0; row < kHeight; ++row) {
        for (int i = 0; i < kWidth * 4; ++i) {
            source[row * kSourceStride + i] = static_cast<std::uint8_t>(row * 16 + i);
        }
    }
    std::vector<std::uint8_t> destination(kDestinationStride * kHeight, 0xEE);
    convertRows(ColorFormat{2, 4}, kRgbFormat, 8, 8, source.data(), destination.data(), kSourceStride,
                kDestinationStride, SuiteRecorder::convert8, kWidth, kHeight);

    EXPECT_EQ(SuiteRecorder::counts, std::vector<int>(kHeight, kWidth));
    EXPECT_EQ(SuiteRecorder::spaces, (std::vector<std::pair<int, int>>(kHeight, {2, 0})));
    for (int row = 0; row < kHeight; ++row) {
        for (int pixel = 0; pixel < kWidth; ++pixel) {
            for (int plane = 0; plane < 3; ++plane) {
                // RGB takes components 1..3, which held CMYK planes 1..3.
                const int original = row * 16 + pixel * 4 + plane + 1;
                EXPECT_EQ(destination[row * kDestinationStride + pixel * 3 + plane], 255 - original)
                    << "row " << row << ", pixel " << pixel << ", plane " << plane;
            }
        }
        EXPECT_EQ(destination[row * kDestinationStride + kWidth * 3], 0xEE) << "padding of row " << row;
        EXPECT_EQ(destination[row * kDestinationStride + kWidth * 3 + 1], 0xEE) << "padding of row " << row;
    }
}

// What this shows: the 16-bit instance calls Convert16 and maps 32-bit floats through the working row.
TEST_F(ConvertRowsTest, SixteenBitInstanceTakesFloats) {
    const std::vector<float> source = {0.25f, 0.5f, 1.0f, 0.0f, 0.75f, 0.125f};
    const auto bytes = bytesOf(source);
    std::vector<std::uint8_t> destination(2 * 3 * 2);
    convertRows(kRgbFormat, kRgbFormat, 32, 16, bytes.data(), destination.data(), 12, 6,
                SuiteRecorder::convert16, 2, 1);
    std::vector<std::uint16_t> result(6);
    std::memcpy(result.data(), destination.data(), destination.size());
    EXPECT_EQ(result, (std::vector<std::uint16_t>{24576, 16384, 0, 32768, 8192, 28672}));
    EXPECT_EQ(SuiteRecorder::counts, std::vector<int>{2});
}

// What this shows: with a ceiling, the suite never sees a component above it
// (an app's 16-bit result may hold any value); samples within it pass as they are.
TEST_F(ConvertRowsTest, SixteenBitCeilingLimitsWhatTheSuiteSees) {
    const std::vector<std::uint16_t> source = {0, 32768, 32769, 65535, 12345, 40000};
    std::vector<std::uint8_t> destination(source.size() * 2);
    convertRows(kRgbFormat, kRgbFormat, 16, 16, bytesOf(source).data(), destination.data(), 12, 12,
                SuiteRecorder::convert16, 2, 1, 32768);
    std::vector<std::uint16_t> result(source.size());
    std::memcpy(result.data(), destination.data(), destination.size());
    // The recorder inverts against 32768.
    EXPECT_EQ(result, (std::vector<std::uint16_t>{32768, 0, 0, 0, 20423, 0}));
}

// What this shows: a width of 0 still calls the suite once a row; a height of 0 or less never does.
TEST_F(ConvertRowsTest, EmptyRowsAndNoRows) {
    std::uint8_t byte = 0;
    convertRows(kRgbFormat, kRgbFormat, 8, 8, &byte, &byte, 0, 0, SuiteRecorder::convert8, 0, 3);
    EXPECT_EQ(SuiteRecorder::counts, std::vector<int>(3, 0));
    SuiteRecorder::counts.clear();
    convertRows(kRgbFormat, kRgbFormat, 8, 8, nullptr, nullptr, 0, 0, SuiteRecorder::convert8, 10, 0);
    convertRows(kRgbFormat, kRgbFormat, 16, 16, nullptr, nullptr, 0, 0, SuiteRecorder::convert16, 10, -2);
    EXPECT_TRUE(SuiteRecorder::counts.empty());
}

// What this shows: an invalid source depth fails on the first row, before the suite or the destination is touched.
TEST_F(ConvertRowsTest, InvalidDepthFailsBeforeAnyWrite) {
    std::vector<std::uint8_t> source(64, 1);
    std::vector<std::uint8_t> destination(64, 0xEE);
    EXPECT_EQ(thrownText([&] {
                  convertRows(ColorFormat{3, 3}, kRgbFormat, 24, 16, source.data(), destination.data(), 16, 16,
                              SuiteRecorder::convert16, 2, 2);
              }),
              "Invalid color depth: 24");
    EXPECT_TRUE(SuiteRecorder::counts.empty());
    EXPECT_EQ(destination, std::vector<std::uint8_t>(64, 0xEE));
}

// What this shows: a row the suite reports as failed ends the conversion with
// "Color conversion failed": its unconverted samples are not written, nor is
// any row after it; in both working precisions.
TEST_F(ConvertRowsTest, FailedRowEndsTheConversion) {
    constexpr int kWidth = 2;
    constexpr int kHeight = 4;
    for (const bool sixteen : {false, true}) {
        SCOPED_TRACE(sixteen ? "Convert16" : "Convert8");
        SuiteRecorder::counts.clear();
        SuiteRecorder::failingCall = 1;
        const int sampleBytes = sixteen ? 2 : 1;
        const int stride = kWidth * 3 * sampleBytes;
        std::vector<std::uint8_t> source(stride * kHeight, 10);
        std::vector<std::uint8_t> destination(stride * kHeight, 0xEE);
        EXPECT_EQ(thrownText([&] {
                      if (sixteen) {
                          convertRows(ColorFormat{3, 3}, kRgbFormat, 16, 16, source.data(), destination.data(), stride,
                                      stride, SuiteRecorder::convert16, kWidth, kHeight);
                      } else {
                          convertRows(ColorFormat{3, 3}, kRgbFormat, 8, 8, source.data(), destination.data(), stride,
                                      stride, SuiteRecorder::convert8, kWidth, kHeight);
                      }
                  }),
                  "Color conversion failed");
        EXPECT_EQ(SuiteRecorder::counts.size(), 2u) << "rows after the failed one were converted";
        EXPECT_NE(destination[0], 0xEE) << "the row before the failure was converted";
        EXPECT_EQ(std::vector<std::uint8_t>(destination.begin() + stride, destination.end()),
                  std::vector<std::uint8_t>(destination.size() - stride, 0xEE));
    }
}

// What this shows: a large image, padded rows in both directions, gives every
// row exactly as the suite converted it, calls the suite only on the calling
// thread (the host's) and once a row in order, and a failed row ends it
// there: earlier rows written, no later one.
TEST_F(ConvertRowsTest, LargeImagesConvertRowByRowOnTheCallingThread) {
    constexpr int kWidth = 300;
    constexpr int kHeight = 300;
    for (const bool sixteen : {false, true}) {
        for (const int failing : {-1, 0, 1, 150, kHeight - 1}) {
            SCOPED_TRACE(std::string(sixteen ? "Convert16" : "Convert8") + ", failing row " + std::to_string(failing));
            SuiteRecorder::counts.clear();
            SuiteRecorder::threads.clear();
            SuiteRecorder::failingCall = failing;
            const int sampleBytes = sixteen ? 2 : 1;
            const int top = sixteen ? 32768 : 255;
            const int sourceStride = kWidth * 4 * sampleBytes + 3;  // CMYK with padding
            const int destinationStride = kWidth * 3 * sampleBytes + 5;
            std::vector<std::uint8_t> source(std::size_t(sourceStride) * kHeight);
            for (std::size_t i = 0; i < source.size(); ++i) {
                source[i] = static_cast<std::uint8_t>(i * 7 + i / 1001);
            }
            if (sixteen) {
                for (std::size_t i = 1; i < source.size(); i += 2) {
                    source[i] &= 0x7F;
                }
            }
            std::vector<std::uint8_t> destination(std::size_t(destinationStride) * kHeight, 0xEE);
            const std::string error = thrownText([&] {
                if (sixteen) {
                    convertRows(ColorFormat{2, 4}, kRgbFormat, 16, 16, source.data(), destination.data(), sourceStride,
                                destinationStride, SuiteRecorder::convert16, kWidth, kHeight);
                } else {
                    convertRows(ColorFormat{2, 4}, kRgbFormat, 8, 8, source.data(), destination.data(), sourceStride,
                                destinationStride, SuiteRecorder::convert8, kWidth, kHeight);
                }
            });
            EXPECT_EQ(error, failing < 0 ? "(nothing thrown)" : "Color conversion failed");
            const int converted = failing < 0 ? kHeight : failing;
            EXPECT_EQ(SuiteRecorder::counts.size(), std::size_t(failing < 0 ? kHeight : failing + 1));
            EXPECT_EQ(SuiteRecorder::threads,
                      std::vector<std::thread::id>(SuiteRecorder::threads.size(), std::this_thread::get_id()));
            for (int row = 0; row < kHeight; ++row) {
                for (int i = 0; i < destinationStride; ++i) {
                    const int pixel = i / (3 * sampleBytes);
                    const int plane = i / sampleBytes % 3;
                    std::uint8_t expected = 0xEE;
                    if (row < converted && pixel < kWidth) {
                        // RGB takes components 1..3, which held CMYK planes 1..3, inverted by the recorder.
                        const std::uint8_t* sample =
                            source.data() + std::size_t(row) * sourceStride + (pixel * 4 + plane + 1) * sampleBytes;
                        int value = sample[0];
                        if (sixteen) {
                            value = sample[0] | sample[1] << 8;
                        }
                        const int inverted = top - value;
                        expected = static_cast<std::uint8_t>(sixteen && i % 2 == 1 ? inverted >> 8 : inverted);
                    }
                    ASSERT_EQ(destination[std::size_t(row) * destinationStride + i], expected)
                        << "row " << row << ", byte " << i;
                }
            }
        }
    }
}

// What this shows: RGB into four-plane rows (the way back to CMYK) gives the
// suite's colours with component 0 handed over as 0, at 8 and 16 bits, padded,
// at an odd address and with an odd stride; the suite works in the
// destination rows themselves wherever they are aligned for its colours, and
// a failed row ends it: no later row and no padding is touched.
TEST_F(ConvertRowsTest, FourPlaneDestinationsHoldTheSuitesColours) {
    constexpr int kWidth = 70;  // a 64-pixel step and a tail
    constexpr int kHeight = 5;
    struct Case {
        int sampleBytes;
        int padding;
        int offset;  // of the destination's first byte
        bool inPlace;
    };
    const Case cases[] = {{1, 3, 0, true}, {1, 0, 1, true}, {2, 6, 0, true}, {2, 5, 0, false}, {2, 0, 1, false}};
    for (const Case& c : cases) {
        for (const int failing : {-1, 2}) {
            SCOPED_TRACE(std::to_string(8 * c.sampleBytes) + "-bit, padding " + std::to_string(c.padding) +
                         ", offset " + std::to_string(c.offset) + ", failing row " + std::to_string(failing));
            SetUp();
            SuiteRecorder::failingCall = failing;
            const bool sixteen = c.sampleBytes == 2;
            const int top = sixteen ? 32768 : 255;
            const int sourceStride = kWidth * 3 * c.sampleBytes;
            const int destinationStride = kWidth * 4 * c.sampleBytes + c.padding;
            std::vector<std::uint8_t> source(std::size_t(sourceStride) * kHeight);
            for (std::size_t i = 0; i < source.size(); ++i) {
                source[i] = static_cast<std::uint8_t>(i % 2 == 1 && sixteen ? (i * 5) & 0x7F : i * 11 + 3);
            }
            std::vector<std::uint8_t> buffer(std::size_t(destinationStride) * kHeight + 2, 0xEE);
            std::uint8_t* destination = buffer.data() + c.offset;
            const std::string error = thrownText([&] {
                if (sixteen) {
                    convertRows(kRgbFormat, ColorFormat{2, 4}, 16, 16, source.data(), destination, sourceStride,
                                destinationStride, SuiteRecorder::convert16, kWidth, kHeight);
                } else {
                    convertRows(kRgbFormat, ColorFormat{2, 4}, 8, 8, source.data(), destination, sourceStride,
                                destinationStride, SuiteRecorder::convert8, kWidth, kHeight);
                }
            });
            EXPECT_EQ(error, failing < 0 ? "(nothing thrown)" : "Color conversion failed");
            for (std::size_t call = 0; call < SuiteRecorder::arrays.size(); ++call) {
                const void* row = destination + call * destinationStride;
                EXPECT_EQ(SuiteRecorder::arrays[call] == row, c.inPlace) << "call " << call;
            }
            const auto sampleAt = [&](const std::uint8_t* at) { return sixteen ? at[0] | at[1] << 8 : at[0]; };
            for (int row = 0; row < kHeight; ++row) {
                if (row == failing) {
                    continue;
                }
                const std::uint8_t* out = destination + std::size_t(row) * destinationStride;
                for (int i = 0; i < destinationStride; i += c.sampleBytes) {
                    const int pixel = i / (4 * c.sampleBytes);
                    const int component = i / c.sampleBytes % 4;
                    int expected = sixteen ? 0xEEEE : 0xEE;
                    if ((failing < 0 || row < failing) && pixel < kWidth) {
                        const int value =
                            component == 0
                                ? 0
                                : sampleAt(source.data() + std::size_t(row) * sourceStride +
                                           (pixel * 3 + component - 1) * c.sampleBytes);
                        expected = top - value;
                    }
                    const int actual = i + c.sampleBytes <= destinationStride ? sampleAt(out + i) : out[i] | 0xEE00;
                    ASSERT_EQ(actual, pixel < kWidth ? expected : (sixteen ? 0xEEEE : 0xEE))
                        << "row " << row << ", byte " << i;
                }
            }
            EXPECT_EQ(buffer.back(), 0xEE);
        }
    }
}

// What this shows: the widest row the suite takes passes through the one working row.
TEST_F(ConvertRowsTest, WidestRowPassesThroughTheOneWorkingRow) {
    std::vector<std::uint8_t> source(kWorkingRowColors, 100);
    std::vector<std::uint8_t> destination(kWorkingRowColors * 3);
    convertRows(ColorFormat{4, 1}, kRgbFormat, 8, 8, source.data(), destination.data(), kWorkingRowColors,
                kWorkingRowColors * 3, SuiteRecorder::convert8, kWorkingRowColors, 1);
    EXPECT_EQ(SuiteRecorder::counts, std::vector<int>{kWorkingRowColors});
    // Gray fills component 3 only: RGB's blue is the inverted gray, red and green the inverted zeroes.
    EXPECT_EQ(destination[0], 255);
    EXPECT_EQ(destination[2], 155);
    EXPECT_EQ(destination[destination.size() - 1], 155);
}

// What this shows: a row wider than the working row goes to the suite in
// pieces of at most kWorkingRowColors colours, each piece read from and
// written to its own place in the row, with source and destination pixels of
// different sizes; every row the same way.
TEST_F(ConvertRowsTest, WideRowsGoInPieces) {
    struct Width {
        int width;
        std::vector<int> pieces;
    };
    const Width widths[] = {
        {kWorkingRowColors, {kWorkingRowColors}},
        {kWorkingRowColors + 1, {kWorkingRowColors, 1}},
        {2 * kWorkingRowColors + 5, {kWorkingRowColors, kWorkingRowColors, 5}},
    };
    constexpr int kHeight = 2;
    for (const Width& w : widths) {
        for (const bool sixteen : {false, true}) {
            SCOPED_TRACE(std::to_string(w.width) + (sixteen ? " CMYK 16" : " gray 8"));
            SuiteRecorder::counts.clear();
            // Gray 8 in one plane, or CMYK 16 in four, to RGB at the same depth.
            const ColorFormat from = sixteen ? ColorFormat{2, 4} : ColorFormat{4, 1};
            const int sampleBytes = sixteen ? 2 : 1;
            const int sourceStride = w.width * from.planes * sampleBytes + 3;
            const int destinationStride = w.width * 3 * sampleBytes + 1;
            std::vector<std::uint8_t> source(static_cast<std::size_t>(sourceStride) * kHeight);
            const auto value = [](int x, int y, int plane) { return (x * 3 + y * 7 + plane * 11) % 251; };
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < w.width; ++x) {
                    for (int plane = 0; plane < from.planes; ++plane) {
                        std::uint8_t* at = source.data() + y * sourceStride + (x * from.planes + plane) * sampleBytes;
                        const std::uint16_t sample = static_cast<std::uint16_t>(value(x, y, plane));
                        std::memcpy(at, &sample, static_cast<std::size_t>(sampleBytes));
                    }
                }
            }
            std::vector<std::uint8_t> destination(static_cast<std::size_t>(destinationStride) * kHeight, 0xEE);
            if (sixteen) {
                convertRows(from, kRgbFormat, 16, 16, source.data(), destination.data(), sourceStride,
                            destinationStride, SuiteRecorder::convert16, w.width, kHeight);
            } else {
                convertRows(from, kRgbFormat, 8, 8, source.data(), destination.data(), sourceStride,
                            destinationStride, SuiteRecorder::convert8, w.width, kHeight);
            }
            std::vector<int> expectedPieces;
            for (int y = 0; y < kHeight; ++y) {
                expectedPieces.insert(expectedPieces.end(), w.pieces.begin(), w.pieces.end());
            }
            EXPECT_EQ(SuiteRecorder::counts, expectedPieces);
            const int top = sixteen ? 32768 : 255;
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < w.width; ++x) {
                    // Blue is component 3: CMYK's K, or the gray; inverted by the stand-in suite.
                    std::uint16_t blue = 0;
                    std::memcpy(&blue, destination.data() + y * destinationStride + (x * 3 + 2) * sampleBytes,
                                static_cast<std::size_t>(sampleBytes));
                    ASSERT_EQ(blue, top - value(x, y, from.planes - 1)) << "pixel " << x << ", row " << y;
                }
                ASSERT_EQ(destination[static_cast<std::size_t>(y * destinationStride + destinationStride - 1)], 0xEE)
                    << "padding of row " << y;
            }
        }
    }
}

}  // namespace
}  // namespace kovira
