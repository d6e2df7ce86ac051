// Reading the filter rectangle out of the host in one piece and storing the result back.
#include "exchange/image_exchange.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "exchange/color_exception.h"
#include "exchange/gamma.h"
#include "parallel/parallel_copy.h"
#include "exchange/pixel_conversion.h"
#include "protocol/segment_layout.h"

namespace kovira {

namespace {

constexpr std::int32_t kLargestConvertedSide = kWorkingRowColors;
// The top of the host's 16-bit range.
constexpr std::uint16_t kHostMax16 = 32768;

std::int64_t bytesPerBufferPixel(ColorFormat format, std::int32_t depth) {
    if (format.converted()) {
        return depth == 8 ? 3 : 6;
    }
    return 3 * std::max<std::int64_t>(1, (std::int64_t{depth} + 7) / 8);
}

// convertRows takes the depth as 16 bits; a depth beyond that must not pass for a valid one.
std::uint16_t conversionDepth(std::int32_t depth) {
    if (depth < 0 || depth > 0xFFFF) {
        throw ColorException("Invalid color depth: " + std::to_string(depth));
    }
    return static_cast<std::uint16_t>(depth);
}

// Row by row, so that each row's samples are taken from the row's first byte even when the
// host's row length is not a multiple of 4; for rows that are, this is one walk over the block.
void applyGammaToRows(void (*step)(std::uint8_t*, std::size_t) noexcept, std::uint8_t* data, std::int32_t rowBytes,
                      std::int32_t height) {
    if (rowBytes % static_cast<std::int32_t>(sizeof(float)) == 0) {
        step(data, static_cast<std::size_t>(std::int64_t{rowBytes} * height));
        return;
    }
    for (std::int32_t row = 0; row < height; ++row) {
        step(data + std::int64_t{row} * rowBytes, static_cast<std::size_t>(rowBytes));
    }
}

// Row by row when a row's length is not a whole number of samples, so that
// each row's samples are taken from its first byte.
void copyRowsFixed(void (*copy)(void*, const void*, std::size_t) noexcept, std::size_t sampleBytes,
                   std::uint8_t* to, const std::uint8_t* from, std::int32_t rowBytes, std::int32_t height) noexcept {
    if (static_cast<std::size_t>(rowBytes) % sampleBytes == 0) {
        copy(to, from, static_cast<std::size_t>(std::int64_t{rowBytes} * height));
        return;
    }
    for (std::int32_t row = 0; row < height; ++row) {
        copy(to + std::int64_t{row} * rowBytes, from + std::int64_t{row} * rowBytes, static_cast<std::size_t>(rowBytes));
    }
}

void copyClampedTo16BitRange(void* to, const void* from, std::size_t bytes) noexcept {
    copyClampedInParallel(to, from, bytes, kHostMax16);
}

void reportExchangeTime(std::chrono::steady_clock::duration elapsed) {
    const auto microseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000;
    std::fprintf(stderr, "PS buffer exchange time: %lld\n", static_cast<long long>(microseconds));
    std::fflush(stderr);
}

}  // namespace

ImageExchange::ImageExchange(FilterRecord* filterRecord) : filterRecord_(filterRecord) {
    const Rect& rect = filterRecord->filterRect;
    const std::int32_t width = std::int32_t{rect.right} - rect.left;
    const std::int32_t height = std::int32_t{rect.bottom} - rect.top;
    const std::int32_t depth = filterRecord->depth;

    format_ = formatForMode(filterRecord->imageMode);
    // A converted 32-bit document would travel as 16-bit samples that every
    // 32-bit reader takes for floats.
    if (format_.refused() || (format_.converted() && depth == 32)) {
        throw ColorException("Unsupported color mode");
    }
    if (width < 0 || height < 0) {
        throw ColorException("Invalid filter rectangle");
    }
    const std::int64_t pixelCount = std::int64_t{width} * height;
    if (pixelCount * bytesPerBufferPixel(format_, depth) > std::int64_t{kLargestBlockSize} ||
        (format_.converted() && (width > kLargestConvertedSide || height > kLargestConvertedSide))) {
        throw ColorException("Image is too large");
    }
    width_ = width;
    height_ = height;
    pixelCount_ = static_cast<std::int32_t>(pixelCount);

    filterRecord->inRect = rect;
    filterRecord->outRect = rect;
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
        if (block < 0 || block > std::int64_t{kLargestBlockSize}) {
            throw ColorException("Image is too large");
        }
    } else {
        colorSuite_.acquire(filterRecord->sSPBasic);
        const auto* source = static_cast<const std::uint8_t*>(filterRecord->inData);
        const auto rows = static_cast<std::int16_t>(height_);
        const auto columns = static_cast<std::int16_t>(width_);
        if (depth == 8) {
            conversionBuffer_.resize(static_cast<std::size_t>(pixelCount) * 3);
            rowBytes_ = width_ * 3;
            convertRows(format_, kRgbFormat, 8, 8, source, conversionBuffer_.data(), filterRecord->inRowBytes,
                        rowBytes_, colorSuite_->Convert8, columns, rows);
        } else {
            conversionBuffer_.resize(static_cast<std::size_t>(pixelCount) * 6);
            rowBytes_ = width_ * 6;
            convertRows(format_, kRgbFormat, conversionDepth(depth), 16, source, conversionBuffer_.data(),
                        filterRecord->inRowBytes, rowBytes_, colorSuite_->Convert16, columns, rows);
        }
        data_ = conversionBuffer_.data();
    }

    if (depth == 32 && pixelCount_ != 0) {
        applyGammaToRows(gammaEncode, data_, rowBytes_, height_);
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

void ImageExchange::copyResultIn(const std::uint8_t* result) noexcept {
    if (byteCount() == 0) {
        return;
    }
    switch (filterRecord_->depth) {
    case 16: copyRowsFixed(copyClampedTo16BitRange, 2, data_, result, rowBytes_, height_); break;
    case 32: copyRowsFixed(copyFiniteInParallel, 4, data_, result, rowBytes_, height_); break;
    default: copyInParallel(data_, result, static_cast<std::size_t>(byteCount())); break;
    }
}

void ImageExchange::writeBack() {
    const std::int32_t depth = filterRecord_->depth;
    auto* destination = static_cast<std::uint8_t*>(filterRecord_->outData);
    const std::int32_t outRowBytes = filterRecord_->outRowBytes;

    if (depth == 32 && pixelCount_ != 0) {
        applyGammaToRows(gammaDecode, data_, rowBytes_, height_);
    }

    if (!format_.converted()) {
        if (pixelCount_ == 0) {
            return;
        }
        if (rowBytes_ == outRowBytes) {
            if (byteCount() > 0) {
                moveInParallel(destination, data_, static_cast<std::size_t>(byteCount()));
            }
            return;
        }
        // Each row stays within its destination row.
        const std::int32_t rowCopy = std::min(rowBytes_, outRowBytes);
        if (rowCopy <= 0) {
            return;
        }
        for (std::int32_t row = 0; row < height_; ++row) {
            std::memmove(destination + std::int64_t{row} * outRowBytes, data_ + std::int64_t{row} * rowBytes_,
                         static_cast<std::size_t>(rowCopy));
        }
        return;
    }

    const auto rows = static_cast<std::int16_t>(height_);
    const auto columns = static_cast<std::int16_t>(width_);
    if (depth == 8) {
        convertRows(kRgbFormat, format_, 8, 8, data_, destination, rowBytes_, outRowBytes, colorSuite_->Convert8,
                    columns, rows);
    } else {
        convertRows(kRgbFormat, format_, 16, conversionDepth(depth), data_, destination, rowBytes_, outRowBytes,
                    colorSuite_->Convert16, columns, rows);
    }
}

}  // namespace kovira
