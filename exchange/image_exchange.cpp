// Reading the filter rectangle out of the host in one piece and storing the result back.
#include "exchange/image_exchange.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "exchange/color_exception.h"
#include "exchange/filter_area.h"
#include "exchange/gamma.h"
#include "parallel/parallel_copy.h"
#include "parallel/parallel_for.h"
#include "exchange/pixel_conversion.h"
#include "protocol/segment_layout.h"

namespace kovira {

namespace {

// The top of the host's 16-bit range.
constexpr std::uint16_t kHostMax16 = 32768;

std::int64_t bytesPerBufferPixel(ColorFormat format, std::int32_t depth) {
    if (format.converted()) {
        return depth == 8 ? 3 : 6;
    }
    return 3 * std::max<std::int64_t>(1, (std::int64_t{depth} + 7) / 8);
}

// Converted documents travel at 8 or 16 bits (32 is refused before the host is called).
void checkConversionDepth(std::int32_t depth) {
    if (depth != 8 && depth != 16) {
        throw ColorException("Invalid color depth: " + std::to_string(depth));
    }
}

// Row by row, so that each row's samples are taken from the row's first byte even when the
// host's row length is not a multiple of 4; for rows that are, this is one walk over the block.
void encodeRows(std::uint8_t* data, std::int32_t rowBytes, std::int32_t height) {
    if (rowBytes % static_cast<std::int32_t>(sizeof(float)) == 0) {
        gammaEncode(data, static_cast<std::size_t>(std::int64_t{rowBytes} * height));
        return;
    }
    for (std::int32_t row = 0; row < height; ++row) {
        gammaEncode(data + std::int64_t{row} * rowBytes, static_cast<std::size_t>(rowBytes));
    }
}

// How the result's samples are brought into the host's range on the way back.
// `serial` and `whole` copy a range (not overlapping) fixing every whole sample
// and copying a trailing piece as it is; `whole` shares a large range out itself.
struct ResultCopy {
    std::size_t sampleBytes;
    void (*serial)(std::uint8_t* to, const std::uint8_t* from, std::size_t bytes) noexcept;
    void (*whole)(std::uint8_t* to, const std::uint8_t* from, std::size_t bytes) noexcept;
    unsigned maxThreads;
};

// Copies are bound by memory, past about eight threads they get no faster; the decode by powf.
constexpr unsigned kCopyThreads = 8;
// Fewer bytes of rows a thread than this are not worth a thread.
constexpr std::size_t kRowBytesPerThread = std::size_t{1} << 20;

ResultCopy resultCopyFor(std::int32_t depth) noexcept {
    switch (depth) {
    case 16:
        return {2,
                [](std::uint8_t* to, const std::uint8_t* from, std::size_t n) noexcept {
                    copyClamped(to, from, n, kHostMax16);
                },
                [](std::uint8_t* to, const std::uint8_t* from, std::size_t n) noexcept {
                    copyClampedInParallel(to, from, n, kHostMax16);
                },
                kCopyThreads};
    case 32: return {4, gammaDecode, gammaDecodeOnCores, availableCores()};
    default:
        return {1, [](std::uint8_t* to, const std::uint8_t* from, std::size_t n) noexcept { std::memcpy(to, from, n); },
                [](std::uint8_t* to, const std::uint8_t* from, std::size_t n) noexcept { copyInParallel(to, from, n); },
                kCopyThreads};
    }
}

// `length` bytes of one row whose samples start at its first byte. A sample
// that the end of the destination row cuts is fixed whole and then cut.
void copyResultRow(const ResultCopy& copy, std::uint8_t* to, const std::uint8_t* from, std::size_t length,
                   std::size_t sourceRowBytes) noexcept {
    const std::size_t tail = length % copy.sampleBytes;
    const std::size_t whole = length - tail;
    copy.serial(to, from, whole);
    if (tail == 0) {
        return;
    }
    if (whole + copy.sampleBytes <= sourceRowBytes) {
        std::uint8_t sample[sizeof(float)];
        copy.serial(sample, from + whole, copy.sampleBytes);
        std::memcpy(to + whole, sample, tail);
    } else {
        std::memcpy(to + whole, from + whole, tail);
    }
}

// `rowCount` rows, `length` bytes of each; one range when the rows lie back to
// back in both places and hold whole samples.
void copyResultRows(const ResultCopy& copy, std::uint8_t* to, std::int64_t toStride, const std::uint8_t* from,
                    std::int32_t fromStride, std::int32_t length, std::int32_t rowCount) noexcept {
    if (toStride == fromStride && length == fromStride &&
        static_cast<std::size_t>(fromStride) % copy.sampleBytes == 0) {
        copy.whole(to, from, static_cast<std::size_t>(std::int64_t{fromStride} * rowCount));
        return;
    }
    const std::size_t rowsPerThread = std::max<std::size_t>(1, kRowBytesPerThread / static_cast<std::size_t>(length));
    parallelFor(static_cast<std::size_t>(rowCount), rowsPerThread, copy.maxThreads,
                [&](std::size_t begin, std::size_t end) {
                    for (std::size_t row = begin; row < end; ++row) {
                        copyResultRow(copy, to + static_cast<std::int64_t>(row) * toStride,
                                      from + static_cast<std::int64_t>(row) * fromStride,
                                      static_cast<std::size_t>(length), static_cast<std::size_t>(fromStride));
                    }
                });
}

// count × unitBytes in megabytes, rounded up, without forming a product that could wrap.
std::string megabytes(std::uint64_t count, std::uint64_t unitBytes = 1) {
    constexpr std::uint64_t kMegabyte = std::uint64_t{1} << 20;
    const std::uint64_t rest = (count % kMegabyte) * unitBytes;
    return std::to_string(count / kMegabyte * unitBytes + (rest + kMegabyte - 1) / kMegabyte) + " MB";
}

// The image block's size is a 32-bit field of the segment's directory, and a
// row's length a signed 32-bit one, of the host's and of the segment's.
[[noreturn]] void refuseSelection(const FilterArea& area, std::uint64_t count, std::uint64_t unitBytes,
                                  bool oneRow = false) {
    std::string text = "The selection is too large for Kovira app: its " + std::to_string(area.width()) + " x " +
                       std::to_string(area.height()) + " pixels";
    if (area.imageWidth > 0 && area.imageHeight > 0) {
        text += " (of a " + std::to_string(area.imageWidth) + " x " + std::to_string(area.imageHeight) +
                " document)";
    }
    if (oneRow) {
        throw ColorException(text + " need " + megabytes(count, unitBytes) + " a row, and one row can have at most " +
                             megabytes(std::numeric_limits<std::int32_t>::max()) + "; select a smaller part");
    }
    throw ColorException(text + " need " + megabytes(count, unitBytes) + ", and one image can have at most " +
                         megabytes(kLargestBlockSize) + "; select a smaller part");
}

void reportExchangeTime(std::chrono::steady_clock::duration elapsed) {
    const auto microseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000;
    std::fprintf(stderr, "PS buffer exchange time: %lld\n", static_cast<long long>(microseconds));
    std::fflush(stderr);
}

}  // namespace

ImageExchange::ImageExchange(FilterRecord* filterRecord) : filterRecord_(filterRecord) {
    const FilterArea area = readFilterArea(*filterRecord);
    const std::int32_t depth = filterRecord->depth;

    format_ = formatForMode(filterRecord->imageMode);
    // A converted 32-bit document would travel as 16-bit samples that every
    // 32-bit reader takes for floats.
    if (format_.refused() || (format_.converted() && depth == 32)) {
        throw ColorException("Unsupported color mode");
    }
    if (area.width() < 0 || area.height() < 0 || area.width() > std::numeric_limits<std::int32_t>::max() ||
        area.height() > std::numeric_limits<std::int32_t>::max()) {
        throw ColorException("Invalid filter rectangle");
    }
    // Refused before the host is asked for anything: the host would stage
    // gigabytes only for the segment to refuse them.
    // Both sides are below 2^31, so the count cannot wrap, but its bytes can.
    const std::int64_t pixelCount = area.width() * area.height();
    const std::int64_t pixelBytes = bytesPerBufferPixel(format_, depth);
    if (pixelCount > std::int64_t{kLargestBlockSize} / pixelBytes) {
        refuseSelection(area, static_cast<std::uint64_t>(pixelCount), static_cast<std::uint64_t>(pixelBytes));
    }
    if (area.width() > std::numeric_limits<std::int32_t>::max() / pixelBytes) {
        refuseSelection(area, static_cast<std::uint64_t>(area.width()), static_cast<std::uint64_t>(pixelBytes), true);
    }
    width_ = static_cast<std::int32_t>(area.width());
    height_ = static_cast<std::int32_t>(area.height());
    pixelCount_ = pixelCount;

    requestArea(*filterRecord, area);
    filterRecord->inLoPlane = 0;
    filterRecord->outLoPlane = 0;
    filterRecord->inHiPlane = static_cast<int16>(format_.planes - 1);
    filterRecord->outHiPlane = static_cast<int16>(format_.planes - 1);

    const auto before = std::chrono::steady_clock::now();
    if (filterRecord->advanceState() != noErr) {
        throw std::runtime_error("Advance state is failed");
    }
    reportExchangeTime(std::chrono::steady_clock::now() - before);

    if (!format_.converted()) {
        data_ = static_cast<std::uint8_t*>(filterRecord->inData);
        rowBytes_ = filterRecord->inRowBytes;
        // The host chose the row length; the session copies rowBytes × height.
        const std::int64_t block = std::int64_t{rowBytes_} * height_;
        if (block < 0) {
            throw ColorException("Invalid row length from the host: " + std::to_string(rowBytes_));
        }
        if (static_cast<std::uint64_t>(block) > kLargestBlockSize) {
            refuseSelection(area, static_cast<std::uint64_t>(block), 1);
        }
    } else {
        colorSuite_.acquire(filterRecord->sSPBasic);
        checkConversionDepth(depth);
        rowBytes_ = width_ * (depth == 8 ? 3 : 6);
    }

    if (depth == 32 && pixelCount_ != 0) {
        encodeRows(data_, rowBytes_, height_);
    }
}

ImageExchange::~ImageExchange() = default;

// Without pixels the host may still give its rows a length (padding), but
// no buffer behind them: there is nothing to copy.
std::uint64_t ImageExchange::byteCount() const noexcept {
    if (pixelCount_ == 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(std::int64_t{rowBytes_} * height_);
}

void ImageExchange::convertInto(std::uint8_t* block) const {
    convertRowsInto(block, 0, height_);
}

void ImageExchange::convertRowsInto(std::uint8_t* block, std::int32_t firstRow, std::int32_t rowCount) const {
    if (!format_.converted() || rowCount <= 0) {
        return;
    }
    const std::int32_t depth = filterRecord_->depth;
    const std::int32_t inRowBytes = filterRecord_->inRowBytes;
    const auto* source = static_cast<const std::uint8_t*>(filterRecord_->inData) + std::int64_t{firstRow} * inRowBytes;
    std::uint8_t* rows = block + std::int64_t{firstRow} * rowBytes_;
    if (depth == 8) {
        convertRows(format_, kRgbFormat, 8, 8, source, rows, inRowBytes, rowBytes_, colorSuite_->Convert8, width_,
                    rowCount);
    } else {
        convertRows(format_, kRgbFormat, 16, 16, source, rows, inRowBytes, rowBytes_, colorSuite_->Convert16, width_,
                    rowCount);
    }
}

void ImageExchange::copyResultIn(const std::uint8_t* result) {
    copyResultRowsIn(result, 0, height_);
}

void ImageExchange::copyResultRowsIn(const std::uint8_t* rows, std::int32_t firstRow, std::int32_t rowCount) {
    if (byteCount() == 0 || rowCount <= 0) {
        return;
    }
    const std::int32_t outRowBytes = filterRecord_->outRowBytes;
    auto* destination = static_cast<std::uint8_t*>(filterRecord_->outData) + std::int64_t{firstRow} * outRowBytes;
    if (format_.converted()) {
        const std::int32_t depth = filterRecord_->depth;
        const std::int32_t count = rowCount;
        const std::int32_t columns = width_;
        if (depth == 8) {
            convertRows(kRgbFormat, format_, 8, 8, rows, destination, rowBytes_, outRowBytes, colorSuite_->Convert8,
                        columns, count);
        } else {
            convertRows(kRgbFormat, format_, 16, 16, rows, destination, rowBytes_, outRowBytes,
                        colorSuite_->Convert16, columns, count, kHostMax16);
        }
        return;
    }
    // Each row stays within its destination row.
    const std::int32_t length = std::min(rowBytes_, outRowBytes);
    if (length <= 0) {
        return;
    }
    copyResultRows(resultCopyFor(filterRecord_->depth), destination, outRowBytes, rows, rowBytes_, length, rowCount);
}

}  // namespace kovira
