// ImageExchange against the host simulator: modes, geometry, gamma, write-back and refusals.
#include "exchange/image_exchange.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "exchange/color_exception.h"
#include "host/simulator/color_space_suite.h"
#include "host/simulator/host_simulator.h"
#include "tests/support/stderr_capture.h"

namespace kovira {
namespace {

using host::Document;
using host::HostOptions;
using host::HostSimulator;

enum class Path { Direct, Converted, Rejected };

const char* pathName(Path path) {
    return path == Path::Direct ? "direct" : path == Path::Converted ? "converted" : "rejected";
}

// The text of what construction threw, or "" when it did not throw.
std::string constructionError(FilterRecord* record, std::optional<ImageExchange>& exchange) {
    try {
        exchange.emplace(record);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

std::string constructionError(FilterRecord* record) {
    std::optional<ImageExchange> exchange;
    return constructionError(record, exchange);
}

// The buffer handed to the app, as the app would hand it back untouched.
std::vector<std::uint8_t> resultOf(const ImageExchange& exchange) {
    return {exchange.data(), exchange.data() + exchange.byteCount()};
}

// Samples that differ from pixel to pixel and plane to plane.
void fillPattern(Document& document) {
    for (int y = 0; y < document.height(); ++y) {
        for (int x = 0; x < document.width(); ++x) {
            for (int plane = 0; plane < document.planes(); ++plane) {
                const int step = (x * 7 + y * 13 + plane * 29) % 97;
                const double value = document.depth() == 32   ? step / 96.0
                                     : document.depth() == 16 ? step * 337.0
                                                              : step * 2.0 + 1;
                document.setSample(x, y, plane, value);
            }
        }
    }
}

// What this shows: every mode takes its row of the table; rejected modes change nothing in the
// FilterRecord and never reach the host; the others request exactly their colour planes.
TEST(ImageExchangeModes, FollowTheModeTable) {
    struct Row {
        std::int16_t mode;
        std::int32_t depth;
        std::uint16_t space;
        std::uint16_t planes;
        Path path;
    };
    const Row rows[] = {
        {-1, 8, 0, 0, Path::Rejected},     {0, 8, 0, 0, Path::Rejected},      {1, 8, 4, 1, Path::Converted},
        {2, 8, 0, 0, Path::Rejected},      {3, 8, 0, 3, Path::Direct},        {4, 8, 2, 4, Path::Converted},
        {5, 8, 5, 3, Path::Converted},     {6, 8, 1, 3, Path::Converted},     {7, 8, 0, 0, Path::Rejected},
        {8, 8, 4, 1, Path::Converted},     {9, 8, 3, 3, Path::Converted},     {10, 16, 4, 1, Path::Converted},
        {11, 16, 0, 3, Path::Direct},      {12, 16, 3, 3, Path::Converted},   {13, 16, 2, 4, Path::Converted},
        {14, 16, 0, 0, Path::Rejected},    {15, 16, 4, 1, Path::Converted},   {16, 32, 0, 3, Path::Direct},
        {17, 32, 0, 0, Path::Rejected},    {18, 8, 0, 0, Path::Rejected},     {INT16_MIN, 8, 0, 0, Path::Rejected},
        {INT16_MAX, 8, 0, 0, Path::Rejected},
    };
    constexpr int kWidth = 6;
    constexpr int kHeight = 4;
    for (const Row& row : rows) {
        const std::string name = "mode " + std::to_string(row.mode) + " (" + pathName(row.path) + ")";
        const ColorFormat format = formatForMode(row.mode);
        EXPECT_EQ(format.space, row.space) << name;
        EXPECT_EQ(format.planes, row.planes) << name;

        // One transparency plane beyond the colour planes, which must never be requested.
        HostSimulator host(Document(row.mode, row.depth, kWidth, kHeight, 1));
        fillPattern(host.document());
        FilterRecord* record = host.filterRecord();
        FilterRecord before;
        std::memcpy(&before, record, sizeof before);

        std::optional<ImageExchange> exchange;
        const std::string error = constructionError(record, exchange);
        if (row.path == Path::Rejected) {
            EXPECT_EQ(error, "Unsupported color mode") << name;
            EXPECT_EQ(std::memcmp(&before, record, sizeof before), 0) << name << ": the FilterRecord was changed";
            EXPECT_EQ(host.callCount("advanceState"), 0) << name;
            EXPECT_EQ(host.suiteAcquires(), 0) << name;
            continue;
        }
        ASSERT_EQ(error, "") << name;
        EXPECT_EQ(host.callCount("advanceState"), 1) << name;
        EXPECT_EQ(record->inLoPlane, 0) << name;
        EXPECT_EQ(record->outLoPlane, 0) << name;
        EXPECT_EQ(record->inHiPlane, row.planes - 1) << name;
        EXPECT_EQ(record->outHiPlane, row.planes - 1) << name;
        EXPECT_EQ(std::memcmp(&record->inRect, &record->filterRect, sizeof(Rect)), 0) << name;
        EXPECT_EQ(std::memcmp(&record->outRect, &record->filterRect, sizeof(Rect)), 0) << name;
        EXPECT_EQ(exchange->width(), kWidth) << name;
        EXPECT_EQ(exchange->height(), kHeight) << name;
        EXPECT_EQ(exchange->pixelCount(), kWidth * kHeight) << name;
        EXPECT_EQ(exchange->filterRecord(), record) << name;
        const int conversions = host.callCount("Convert8") + host.callCount("Convert16");
        if (row.path == Path::Direct) {
            EXPECT_EQ(exchange->data(), record->inData) << name;
            EXPECT_EQ(exchange->rowBytes(), record->inRowBytes) << name;
            EXPECT_EQ(host.callCount("AcquireSuite"), 0) << name;
            EXPECT_EQ(conversions, 0) << name;
        } else {
            EXPECT_NE(exchange->data(), record->inData) << name;
            EXPECT_EQ(exchange->rowBytes(), kWidth * (row.depth == 8 ? 3 : 6)) << name;
            EXPECT_EQ(host.suiteAcquires(), 1) << name;
            EXPECT_EQ(host.callCount(row.depth == 8 ? "Convert8" : "Convert16"), kHeight) << name;
            EXPECT_EQ(conversions, kHeight) << name;
        }
        exchange.reset();
        EXPECT_EQ(host.suiteReleases(), host.suiteAcquires()) << name;
        EXPECT_EQ(host.violations(), std::vector<std::string>{}) << name;
    }
}

// What this shows: a converted document of any mode at 32 bits is refused before the host is called,
// since its 16-bit working samples would be taken for floats.
TEST(ImageExchangeModes, RefusesConvertedDocumentsAtThirtyTwoBits) {
    for (std::int16_t mode : {1, 4, 5, 6, 8, 9, 10, 12, 13, 15}) {
        HostSimulator host(Document(mode, 32, 4, 3));
        FilterRecord before;
        std::memcpy(&before, host.filterRecord(), sizeof before);
        EXPECT_EQ(constructionError(host.filterRecord()), "Unsupported color mode") << "mode " << mode;
        EXPECT_EQ(std::memcmp(&before, host.filterRecord(), sizeof before), 0) << "mode " << mode;
        EXPECT_EQ(host.callCount("advanceState"), 0) << "mode " << mode;
    }
}

// What this shows: the buffer sizes and the one suite call of 100 colours per row for the documents
// of the usual sizes.
TEST(ImageExchangeGeometry, ConvertedDocumentsGetTheirBufferSizesAndOneSuiteCallARow) {
    struct Case {
        std::int16_t mode;
        std::int32_t depth;
        const char* convert;
        std::uint64_t bytes;
        std::int32_t rowBytes;
    };
    for (const Case c : {Case{plugInModeCMYKColor, 8, "Convert8", 15000, 300},
                         Case{plugInModeLab48, 16, "Convert16", 30000, 600}}) {
        const std::string name = "mode " + std::to_string(c.mode);
        HostSimulator host(Document(c.mode, c.depth, 100, 50));
        {
            ImageExchange exchange(host.filterRecord());
            EXPECT_EQ(exchange.byteCount(), c.bytes) << name;
            EXPECT_EQ(exchange.rowBytes(), c.rowBytes) << name;
            EXPECT_EQ(host.callCount(c.convert), 50) << name;
            for (const host::HostCall& call : host.calls()) {
                if (call.proc == c.convert) {
                    EXPECT_NE(call.detail.find(", 100 colours"), std::string::npos) << name << ": " << call.detail;
                }
            }
        }
        EXPECT_EQ(host.suiteReleases(), 1) << name;
    }
}

// What this shows: a 16-bit RGB document reaches the session byte for byte, row padding included.
TEST(ImageExchangeGeometry, SixteenBitRgbArrivesUnchanged) {
    HostOptions options;
    options.rowPadding = 6;
    HostSimulator host(Document(plugInModeRGB48, 16, 9, 5, 1), options);
    fillPattern(host.document());
    const Document original = host.document();
    ImageExchange exchange(host.filterRecord());
    ASSERT_EQ(exchange.rowBytes(), 9 * 6 + 6);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 9; ++x) {
            EXPECT_EQ(std::memcmp(exchange.data() + y * exchange.rowBytes() + x * 6, original.pixel(x, y), 6), 0)
                << "pixel " << x << ", " << y;
        }
    }
}

// What this shows: an empty filter rectangle still asks the host once and yields an empty buffer.
TEST(ImageExchangeGeometry, EmptyRectangle) {
    struct Case {
        std::int16_t mode;
        VRect rect;
        int conversions;
    };
    for (const Case c : {Case{plugInModeRGBColor, {2, 3, 2, 9}, 0}, Case{plugInModeCMYKColor, {2, 3, 2, 9}, 0},
                         Case{plugInModeLabColor, {1, 4, 6, 4}, 5}}) {
        const std::string name = "mode " + std::to_string(c.mode) + ", " + std::to_string(c.rect.bottom - c.rect.top) +
                                 " rows of " + std::to_string(c.rect.right - c.rect.left);
        HostOptions options;
        options.filterRect = c.rect;
        HostSimulator host(Document(c.mode, 8, 10, 8), options);
        {
            ImageExchange exchange(host.filterRecord());
            EXPECT_EQ(host.callCount("advanceState"), 1) << name;
            EXPECT_EQ(exchange.byteCount(), 0u) << name;
            EXPECT_EQ(host.callCount("Convert8"), c.conversions) << name;
            exchange.writeBack();
        }
        EXPECT_EQ(host.violations(), std::vector<std::string>{}) << name;
    }
}

// What this shows: a rectangle without pixels is an image of 0 bytes in every
// depth and mode, also when the host gives its rows a length (padding) but no
// buffer: the result copy and the write-back touch nothing, and the document
// stays as it was.
TEST(ImageExchangeGeometry, EmptyRectangleWithPaddedRows) {
    struct Mode {
        const char* name;
        std::int16_t mode;
        std::int32_t depth;
    };
    const Mode modes[] = {{"RGB 8", plugInModeRGBColor, 8},   {"RGB 16", plugInModeRGB48, 16},
                          {"RGB 32", plugInModeRGB96, 32},    {"CMYK 8", plugInModeCMYKColor, 8},
                          {"Lab 16", plugInModeLab48, 16},    {"gray 8", plugInModeGrayScale, 8}};
    const VRect rects[] = {{1, 2, 5, 2}, {3, 1, 3, 6}};
    for (const Mode& mode : modes) {
        for (const VRect& rect : rects) {
            for (const int padding : {0, 5}) {
                const std::string name = std::string(mode.name) + ", " + std::to_string(rect.bottom - rect.top) +
                                         " rows of " + std::to_string(rect.right - rect.left) + ", padding " +
                                         std::to_string(padding);
                HostOptions options;
                options.filterRect = rect;
                options.rowPadding = padding;
                Document original(mode.mode, mode.depth, 8, 6);
                fillPattern(original);
                HostSimulator host(original, options);
                {
                    ImageExchange exchange(host.filterRecord());
                    EXPECT_EQ(exchange.byteCount(), 0u) << name;
                    exchange.copyResultIn(nullptr);
                    exchange.writeBack();
                }
                host.commitOutput();
                EXPECT_TRUE(host.document() == original) << name;
                EXPECT_EQ(host.violations(), std::vector<std::string>{}) << name;
            }
        }
    }
}

// What this shows: a conversion the host reports as failed ends the exchange
// with "Color conversion failed", on the way out (construction) and on the way
// back (writeBack), and the suite is given back either way.
TEST(ImageExchangeModes, FailedConversionIsAFailure) {
    for (const int failing : {0, 2, 4, 6}) {
        const std::string name = "conversion " + std::to_string(failing) + " of 4 rows out and 4 back";
        HostOptions options;
        options.failingConversion = failing;
        Document original(plugInModeCMYKColor, 8, 5, 4);
        fillPattern(original);
        HostSimulator host(original, options);
        std::optional<ImageExchange> exchange;
        std::string error = constructionError(host.filterRecord(), exchange);
        if (exchange) {
            try {
                exchange->writeBack();
            } catch (const ColorException& thrown) {
                error = thrown.what();
            }
            exchange.reset();
        }
        EXPECT_EQ(error, "Color conversion failed") << name;
        EXPECT_EQ(host.suiteAcquires(), host.suiteReleases()) << name;
    }
}

// What this shows: a 32-bit RGB document is handed out gamma-encoded and stored back decoded, every
// row's samples taken from the row's start even when the host's row length is not a multiple of 4.
TEST(ImageExchangeGamma, ThirtyTwoBitRgbGoesOutEncodedAndComesBackDecoded) {
    for (int padding : {0, 4, 3, 1}) {
        const std::string name = "row padding " + std::to_string(padding);
        HostOptions options;
        options.rowPadding = padding;
        HostSimulator host(Document(plugInModeRGB96, 32, 2, 3), options);
        host.document().setSample(0, 0, 0, 0.25);
        host.document().setSample(1, 2, 2, 0.25);
        ImageExchange exchange(host.filterRecord());
        const int rowBytes = exchange.rowBytes();
        ASSERT_EQ(rowBytes, 2 * 12 + padding) << name;
        float first;
        float last;
        std::memcpy(&first, exchange.data(), sizeof first);
        std::memcpy(&last, exchange.data() + 2 * rowBytes + 12 + 8, sizeof last);
        EXPECT_NEAR(first, 0.533f, 1e-3) << name;
        EXPECT_NEAR(last, 0.533f, 1e-3) << name;

        std::vector<std::uint8_t> result = resultOf(exchange);
        const float half = 0.5f;
        std::memcpy(result.data(), &half, sizeof half);
        std::memcpy(result.data() + 2 * rowBytes + 12 + 8, &half, sizeof half);
        const std::vector<std::uint8_t> input = resultOf(exchange);
        exchange.copyResultIn(result.data());
        exchange.writeBack();
        EXPECT_EQ(resultOf(exchange), input) << name << ": the host's input was written";
        host.commitOutput();
        EXPECT_NEAR(host.document().sample(0, 0, 0), 0.218, 1e-3) << name;
        EXPECT_NEAR(host.document().sample(1, 2, 2), 0.218, 1e-3) << name;
        EXPECT_EQ(host.document().sample(1, 1, 1), 0.0) << name;
    }
}

// What this shows: the host's call is timed on one flushed line; a failed call gives its message and no line.
TEST(ImageExchangeHost, ReportsTheExchangeTime) {
    {
        HostSimulator host(Document(plugInModeRGBColor, 8, 4, 4));
        test::StderrCapture capture;
        ImageExchange exchange(host.filterRecord());
        const std::string text = capture.text();
        const std::string prefix = "PS buffer exchange time: ";
        ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
        ASSERT_EQ(text.back(), '\n') << text;
        const std::string number = text.substr(prefix.size(), text.size() - prefix.size() - 1);
        EXPECT_FALSE(number.empty());
        EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << text;
    }
    for (OSErr status : {OSErr{-1}, OSErr{-108}, OSErr{1}}) {
        HostOptions options;
        options.advanceStateResult = status;
        HostSimulator host(Document(plugInModeCMYKColor, 8, 4, 4), options);
        test::StderrCapture capture;
        EXPECT_EQ(constructionError(host.filterRecord()), "Advance state is failed") << "status " << status;
        EXPECT_EQ(capture.text().find("PS buffer exchange time"), std::string::npos) << "status " << status;
        EXPECT_EQ(host.callCount("AcquireSuite"), 0) << "status " << status;
    }
}

// What this shows: a suite the host refuses gives its message and is not released.
TEST(ImageExchangeHost, SuiteRefused) {
    HostOptions options;
    options.acquireSuiteResult = 0x21;
    HostSimulator host(Document(plugInModeLabColor, 8, 4, 4), options);
    EXPECT_EQ(constructionError(host.filterRecord()), "Error acquiring PS color suite");
    EXPECT_EQ(host.callCount("ReleaseSuite"), 0);
    EXPECT_EQ(host.violations(), std::vector<std::string>{});
}

// What this shows: invalid depths of a converted document fail with their number, and the suite that
// was already acquired is given back although the constructor threw.
TEST(ImageExchangeHost, InvalidDepthReleasesTheSuite) {
    for (std::int32_t depth : {24, 1}) {
        HostSimulator host(Document(plugInModeGrayScale, depth, 5, 3));
        EXPECT_EQ(constructionError(host.filterRecord()), "Invalid color depth: " + std::to_string(depth));
        EXPECT_EQ(host.suiteAcquires(), 1) << "depth " << depth;
        EXPECT_EQ(host.suiteReleases(), 1) << "depth " << depth;
        EXPECT_EQ(host.callCount("Convert16"), 0) << "depth " << depth;
        EXPECT_EQ(host.violations(), std::vector<std::string>{}) << "depth " << depth;
    }
}

// What this shows: with equal strides the whole block moves, padding included; with different strides
// each row is copied within its destination row and the rest of the destination row stays as it was.
TEST(ImageExchangeWriteBack, EqualAndDifferentStrides) {
    struct Case {
        int inPadding;
        int outPadding;
    };
    constexpr int kWidth = 5;
    constexpr int kHeight = 4;
    constexpr std::uint8_t kHostPadding = 0xA5;  // what the simulator puts in row padding
    constexpr std::uint8_t kSessionPadding = 0x5A;
    for (const Case c : {Case{0, 0}, Case{4, 4}, Case{8, 2}, Case{2, 8}, Case{0, 3}, Case{3, 0}}) {
        const std::string name = "padding " + std::to_string(c.inPadding) + " in, " + std::to_string(c.outPadding) + " out";
        HostOptions options;
        options.rowPadding = c.inPadding;
        options.outRowPadding = c.outPadding;
        HostSimulator host(Document(plugInModeRGBColor, 8, kWidth, kHeight), options);
        ImageExchange exchange(host.filterRecord());
        const int rowBytes = exchange.rowBytes();
        std::vector<std::uint8_t> result(exchange.byteCount());
        for (int y = 0; y < kHeight; ++y) {
            for (int i = 0; i < rowBytes; ++i) {
                result[y * rowBytes + i] = i < kWidth * 3 ? static_cast<std::uint8_t>(y * 40 + i) : kSessionPadding;
            }
        }
        exchange.copyResultIn(result.data());
        exchange.writeBack();

        const FilterRecord* record = host.filterRecord();
        const auto* out = static_cast<const std::uint8_t*>(record->outData);
        const int outRowBytes = record->outRowBytes;
        for (int y = 0; y < kHeight; ++y) {
            for (int i = 0; i < outRowBytes; ++i) {
                const std::uint8_t expected = i < kWidth * 3 ? static_cast<std::uint8_t>(y * 40 + i)
                                              : i < rowBytes ? kSessionPadding
                                                             : kHostPadding;
                EXPECT_EQ(out[y * outRowBytes + i], expected) << name << ": row " << y << ", byte " << i;
            }
        }
        host.commitOutput();
        EXPECT_EQ(host.document().sample(kWidth - 1, kHeight - 1, 2), (kHeight - 1) * 40 + kWidth * 3 - 1) << name;
    }
}

// The host's output row byte `at` for a result row: the sample that holds the
// byte, counted from the row's start, brought into range; a piece after the
// row's last whole sample as the app left it.
std::uint8_t expectedOutputByte(const std::uint8_t* row, std::size_t at, std::size_t rowBytes, std::int32_t depth) {
    const std::size_t sampleBytes = depth == 8 ? 1 : depth == 16 ? 2 : 4;
    const std::size_t start = at / sampleBytes * sampleBytes;
    if (start + sampleBytes > rowBytes) {
        return row[at];
    }
    std::uint8_t sample[4];
    std::memcpy(sample, row + start, sampleBytes);
    if (depth == 16) {
        std::uint16_t value;
        std::memcpy(&value, sample, 2);
        value = std::min<std::uint16_t>(value, 32768);
        std::memcpy(sample, &value, 2);
    } else if (depth == 32) {
        float value;
        std::memcpy(&value, sample, 4);
        value = ::powf(value, 2.2f);
        value = std::isfinite(value) ? value : 0.0f;
        std::memcpy(sample, &value, 4);
    }
    return sample[at - start];
}

// What this shows: the app's result goes straight into the host's output for
// every RGB depth and any pair of row lengths (the host's input is not
// written): each row's samples, counted from the row's start, brought into the
// host's range, a sample that the output row cuts brought into range before it
// is cut, and nothing written past an output row's end.
TEST(ImageExchangeWriteBack, RgbResultIntoTheOutputWhateverTheRowLengths) {
    struct Case {
        std::int16_t mode;
        std::int32_t depth;
        int inPadding;
        int outPadding;
    };
    const Case cases[] = {
        {plugInModeRGBColor, 8, 0, 0}, {plugInModeRGBColor, 8, 5, 2},  {plugInModeRGB48, 16, 0, 0},
        {plugInModeRGB48, 16, 3, 3},   {plugInModeRGB48, 16, 4, 1},    {plugInModeRGB48, 16, 1, 6},
        {plugInModeRGB96, 32, 0, 0},   {plugInModeRGB96, 32, 3, 3},    {plugInModeRGB96, 32, 8, 2},
        {plugInModeRGB96, 32, 6, 3},   {plugInModeRGB96, 32, 2, 9},    {plugInModeRGB96, 32, 4, 0},
    };
    // Bytes that make every kind of sample: in range and out, finite and not, and decodes that are not finite.
    const std::uint8_t noise[] = {0x00, 0x00, 0xc0, 0x7f, 0x6f, 0x12, 0x83, 0xba, 0xff, 0xff, 0x00, 0x3f,
                                  0x6b, 0x0b, 0x5e, 0x5d, 0x01, 0x80, 0x00, 0x00, 0x80, 0x7f, 0x34, 0x12};
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.depth) + "-bit, padding " + std::to_string(c.inPadding) + " in, " +
                                 std::to_string(c.outPadding) + " out";
        HostOptions options;
        options.rowPadding = c.inPadding;
        options.outRowPadding = c.outPadding;
        HostSimulator host(Document(c.mode, c.depth, 7, 5), options);
        ImageExchange exchange(host.filterRecord());
        const std::vector<std::uint8_t> input = resultOf(exchange);
        std::vector<std::uint8_t> result(exchange.byteCount());
        for (std::size_t i = 0; i < result.size(); ++i) {
            result[i] = noise[(i * 5 + i / 7) % sizeof noise];
        }
        const FilterRecord* record = host.filterRecord();
        const auto* out = static_cast<const std::uint8_t*>(record->outData);
        const std::vector<std::uint8_t> outBefore(out, out + std::size_t(record->outRowBytes) * 5);

        exchange.copyResultIn(result.data());
        exchange.writeBack();

        EXPECT_EQ(resultOf(exchange), input) << name << ": the host's input was written";
        const std::size_t rowBytes = static_cast<std::size_t>(exchange.rowBytes());
        const std::size_t outRowBytes = static_cast<std::size_t>(record->outRowBytes);
        for (std::size_t y = 0; y < 5; ++y) {
            for (std::size_t i = 0; i < outRowBytes; ++i) {
                const std::uint8_t expected = i < rowBytes
                                                  ? expectedOutputByte(result.data() + y * rowBytes, i, rowBytes, c.depth)
                                                  : outBefore[y * outRowBytes + i];
                ASSERT_EQ(out[y * outRowBytes + i], expected) << name << ": row " << y << ", byte " << i;
            }
        }
    }
}

// What this shows: what the session leaves in the buffer of a converted document reaches the document
// converted back from RGB.
TEST(ImageExchangeWriteBack, ConvertsTheSessionsResult) {
    HostSimulator host(Document(plugInModeLabColor, 8, 3, 2, 1));
    fillPattern(host.document());
    {
        ImageExchange exchange(host.filterRecord());
        std::vector<std::uint8_t> result(exchange.byteCount());
        for (std::size_t i = 0; i < result.size(); i += 3) {
            result[i] = 255;  // pure red
        }
        exchange.copyResultIn(result.data());
        exchange.writeBack();
    }
    host.commitOutput();
    Color8 red = {0, 255, 0, 0};
    host::convertColors(plugIncolorServicesRGBSpace, plugIncolorServicesLabSpace, &red, 1);
    for (int x = 0; x < 3; ++x) {
        for (int plane = 0; plane < 3; ++plane) {
            EXPECT_EQ(host.document().sample(x, 1, plane), red[plane + 1]) << "pixel " << x << ", plane " << plane;
        }
    }
    EXPECT_EQ(host.violations(), std::vector<std::string>{});
}

// A FilterRecord without a simulator, for rectangles no document of the simulator can have.
struct BareHost {
    static inline int advanceCalls = 0;
    static inline std::int32_t rowBytesToGive = 0;
    static OSErr advanceState() {
        ++advanceCalls;
        if (rowBytesToGive == 0) {
            return -1;
        }
        FilterRecord* record = current;
        record->inRowBytes = rowBytesToGive;
        return noErr;
    }
    static inline FilterRecord* current = nullptr;
};

// What this shows: an image whose block would not fit the segment's 32-bit sizes is refused
// before the host is called, with the size in the message; one that fits reaches it, rows wider
// than the suite converts at once included.
TEST(ImageExchangeLimits, RefusesImagesTooLarge) {
    constexpr const char* kTooLarge = "The selection is too large for Kovira app: ";
    struct Case {
        std::int16_t mode;
        std::int32_t depth;
        Rect rect;
        const char* expected;  // the message, or its start
    };
    const Case cases[] = {
        {plugInModeRGBColor, 8, {-32768, -32768, 32767, 32767}, kTooLarge},
        {plugInModeRGB96, 32, {0, 0, 32767, 32767}, kTooLarge},
        {plugInModeRGB48, 16, {0, 0, 32767, 21846}, kTooLarge},
        {plugInModeLab48, 16, {-32000, 0, 1000, 10}, "Advance state is failed"},
        {plugInModeLab48, 16, {-32768, -32768, 32767, 32767}, kTooLarge},
        {plugInModeCMYKColor, 8, {0, -100, 10, 32700}, "Advance state is failed"},
        {plugInModeRGBColor, 8, {0, 0, 10, -10}, "Invalid filter rectangle"},
        {plugInModeRGBColor, 8, {0, 0, 32767, 32767}, "Advance state is failed"},
        {plugInModeLab48, 16, {0, 0, 21845, 32767}, "Advance state is failed"},
    };
    for (const Case& c : cases) {
        const std::string name = "mode " + std::to_string(c.mode) + ", " + std::to_string(c.rect.right - c.rect.left) +
                                 " x " + std::to_string(c.rect.bottom - c.rect.top);
        FilterRecord record{};
        record.imageMode = c.mode;
        record.depth = c.depth;
        record.filterRect = c.rect;
        record.advanceState = &BareHost::advanceState;
        BareHost::current = &record;
        BareHost::advanceCalls = 0;
        BareHost::rowBytesToGive = 0;
        FilterRecord before = record;
        EXPECT_THAT(constructionError(&record), testing::StartsWith(c.expected)) << name;
        if (std::string(c.expected) != "Advance state is failed") {
            EXPECT_EQ(BareHost::advanceCalls, 0) << name;
            EXPECT_EQ(std::memcmp(&before, &record, sizeof record), 0) << name;
        }
    }
}

// What this shows: through the 32-bit coordinates, a selection whose byte count
// wraps 64 bits, or whose rows are longer than a row length can say, is refused
// before the host is called, with the size it would have needed.
TEST(ImageExchangeLimits, RefusesThirtyTwoBitSelectionsWhoseSizesOverflow) {
    constexpr const char* kTooLarge = "The selection is too large for Kovira app: ";
    struct Case {
        const char* name;
        std::int16_t mode;
        std::int32_t depth;
        VRect rect;
        const char* expected;  // the message, or its start
    };
    // 2147450883 x 1431677609 pixels of 6 bytes are 2^64 + 720866 bytes, and
    // 2147437310 x 715843329 of 12 bytes 2^64 + 908264.
    const Case cases[] = {
        {"RGB 16 wrapping", plugInModeRGB48, 16, {-715838804, -1073725441, 715838805, 1073725442},
         "The selection is too large for Kovira app: its 2147450883 x 1431677609 pixels need 17592186044417 MB"},
        {"Lab 16 wrapping", plugInModeLab48, 16, {-715838804, -1073725441, 715838805, 1073725442}, kTooLarge},
        {"RGB 32 wrapping", plugInModeRGB96, 32, {0, -1073718655, 715843329, 1073718655}, kTooLarge},
        {"gray 16 row of 2400000000 bytes", plugInModeGray16, 16, {0, 0, 1, 400000000},
         "The selection is too large for Kovira app: its 400000000 x 1 pixels need 2289 MB a row, and one row "
         "can have at most 2048 MB; select a smaller part"},
        {"RGB 8 row one byte too long", plugInModeRGBColor, 8, {0, 0, 1, 715827883}, kTooLarge},
        {"RGB 8 longest row", plugInModeRGBColor, 8, {0, 0, 1, 715827882}, "Advance state is failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BigDocumentStruct big{};
        big.filterRect32 = c.rect;
        FilterRecord record{};
        record.imageMode = c.mode;
        record.depth = c.depth;
        record.bigDocumentData = &big;
        record.advanceState = &BareHost::advanceState;
        BareHost::current = &record;
        BareHost::advanceCalls = 0;
        BareHost::rowBytesToGive = 0;
        EXPECT_THAT(constructionError(&record), testing::StartsWith(c.expected));
        const bool fits = std::string(c.expected) == "Advance state is failed";
        EXPECT_EQ(BareHost::advanceCalls, fits ? 1 : 0);
        if (!fits) {
            EXPECT_EQ(big.inRect32.right, 0);
            EXPECT_EQ(big.outRect32.right, 0);
        }
    }
}

// What this shows: a host row length that would make the block too large, or
// that is negative, is refused as well.
TEST(ImageExchangeLimits, RefusesAHostRowLengthTooLarge) {
    FilterRecord record{};
    record.imageMode = plugInModeRGBColor;
    record.depth = 8;
    record.filterRect = {0, 0, 3, 4};
    record.advanceState = &BareHost::advanceState;
    BareHost::current = &record;
    BareHost::rowBytesToGive = INT32_MAX;
    EXPECT_THAT(constructionError(&record), testing::StartsWith("The selection is too large for Kovira app: "));
    BareHost::rowBytesToGive = -12;
    EXPECT_EQ(constructionError(&record), "Invalid row length from the host: -12");
}

// Colours a document of `mode` can hold: a spread of RGB colours brought into its space.
template <typename Color>
void fillFromRgb(Document& document, std::uint16_t space, int planes) {
    using Component = std::remove_extent_t<Color>;
    const int top = sizeof(Component) == 1 ? 255 : 32768;
    for (int y = 0; y < document.height(); ++y) {
        for (int x = 0; x < document.width(); ++x) {
            Color color = {0,
                           static_cast<Component>((x * 37 + y * 11) % 17 * top / 16),
                           static_cast<Component>((x * 5 + y * 23) % 13 * top / 12),
                           static_cast<Component>((x * 19 + y * 3) % 11 * top / 10)};
            host::convertColors(plugIncolorServicesRGBSpace, static_cast<int16>(space), &color, 1);
            for (int plane = 0; plane < planes; ++plane) {
                document.setSample(x, y, plane, color[4 - planes + plane]);
            }
            document.setSample(x, y, planes, 77);  // the transparency plane
        }
    }
}

template <typename Color>
int largestRgbDifference(const Document& a, const Document& b, std::uint16_t space, int planes) {
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            Color first = {};
            Color second = {};
            for (int plane = 0; plane < planes; ++plane) {
                first[4 - planes + plane] = static_cast<std::remove_extent_t<Color>>(a.sample(x, y, plane));
                second[4 - planes + plane] = static_cast<std::remove_extent_t<Color>>(b.sample(x, y, plane));
            }
            host::convertColors(static_cast<int16>(space), plugIncolorServicesRGBSpace, &first, 1);
            host::convertColors(static_cast<int16>(space), plugIncolorServicesRGBSpace, &second, 1);
            for (int c = 1; c < 4; ++c) {
                largest = std::max(largest, std::abs(int{first[c]} - int{second[c]}));
            }
        }
    }
    return largest;
}

int largestSampleDifference(const Document& a, const Document& b, int planes) {
    double largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            for (int plane = 0; plane < planes; ++plane) {
                largest = std::max(largest, std::fabs(a.sample(x, y, plane) - b.sample(x, y, plane)));
            }
        }
    }
    return static_cast<int>(largest);
}

// What this shows: every supported mode at every depth it travels at comes back from an untouched
// session as it was, within the conversion's rounding; the transparency plane is never touched.
TEST(ImageExchangeRoundTrip, EveryModeAndDepth) {
    struct Case {
        std::int16_t mode;
        std::int32_t depth;
    };
    std::vector<Case> cases;
    for (std::int16_t mode : {1, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 15, 16}) {
        for (std::int32_t depth : {8, 16, 32}) {
            if (depth != 32 || formatForMode(mode).space == 0) {
                cases.push_back({mode, depth});
            }
        }
    }
    for (const Case& c : cases) {
        const ColorFormat format = formatForMode(c.mode);
        const std::string name = "mode " + std::to_string(c.mode) + " at " + std::to_string(c.depth) + " bits";
        HostOptions options;
        options.rowPadding = 3;
        HostSimulator host(Document(c.mode, c.depth, 23, 7, 1), options);
        Document& document = host.document();
        if (format.space == 0) {
            fillPattern(document);
        } else if (c.depth == 8) {
            fillFromRgb<Color8>(document, format.space, format.planes);
        } else {
            fillFromRgb<Color16>(document, format.space, format.planes);
        }
        const Document original = document;
        {
            ImageExchange exchange(host.filterRecord());
            exchange.copyResultIn(resultOf(exchange).data());
            exchange.writeBack();
        }
        host.commitOutput();
        EXPECT_EQ(host.violations(), std::vector<std::string>{}) << name;

        for (int y = 0; y < document.height(); ++y) {
            for (int x = 0; x < document.width(); ++x) {
                ASSERT_EQ(document.sample(x, y, format.planes), original.sample(x, y, format.planes))
                    << name << ": transparency of pixel " << x << ", " << y;
            }
        }
        if (format.space == 0 && c.depth == 32) {
            for (int y = 0; y < document.height(); ++y) {
                for (int x = 0; x < document.width(); ++x) {
                    for (int plane = 0; plane < 3; ++plane) {
                        ASSERT_NEAR(document.sample(x, y, plane), original.sample(x, y, plane), 1e-5)
                            << name << ": pixel " << x << ", " << y << ", plane " << plane;
                    }
                }
            }
        } else if (format.space == 0) {
            EXPECT_EQ(document.bytes(), original.bytes()) << name;
        } else {
            // Lab and gray come back in their own units. Hue-based spaces lose hue near gray and
            // CMYK may trade ink between plates, so those are compared by the RGB they show; the
            // CMYK profile's two directions are not exact inverses (see the suite's tests).
            const bool ownUnits = format.space == plugIncolorServicesLabSpace || format.space == plugIncolorServicesGraySpace;
            const bool cmyk = format.space == plugIncolorServicesCMYKSpace;
            const int tolerance = c.depth == 8 ? (cmyk ? 16 : ownUnits ? 2 : 3) : (cmyk ? 2048 : 40);
            const int difference =
                ownUnits ? largestSampleDifference(document, original, format.planes)
                : c.depth == 8 ? largestRgbDifference<Color8>(document, original, format.space, format.planes)
                               : largestRgbDifference<Color16>(document, original, format.space, format.planes);
            EXPECT_LE(difference, tolerance) << name;
        }
    }
}

}  // namespace
}  // namespace kovira
