// Moves the filter rectangle out of the host as interleaved RGB and the result back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "exchange/color_format.h"
#include "exchange/color_suite_guard.h"
#include "hostapi/host_interface.h"

namespace kovira {

class ImageExchange {
public:
    // Reads the whole filter rectangle with one advanceState call, through
    // the host's 32-bit coordinates where it has them. A rectangle whose image
    // the segment cannot describe is refused before anything is asked of the host.
    // Throws ColorException or std::runtime_error with the text shown to the user.
    explicit ImageExchange(FilterRecord* filterRecord);
    ImageExchange(const ImageExchange&) = delete;
    ImageExchange& operator=(const ImageExchange&) = delete;
    ~ImageExchange();

    // Takes the app's result (byteCount() bytes in the buffer's layout),
    // bringing every sample into the host's range in the same pass: 16-bit
    // samples above 32768 arrive as 32768; 32-bit samples are decoded, and
    // one whose decode is not a finite number arrives as 0. An RGB document's
    // result goes straight into the host's outData; a converted one's into the
    // buffer, for writeBack to convert. The buffer of an RGB document (the
    // host's inData) is not written.
    void copyResultIn(const std::uint8_t* result) noexcept;
    // The same for `rowCount` rows of the result from row `firstRow` on, the
    // first of them at `rows`; rows not taken are left as they were.
    void copyResultRowsIn(const std::uint8_t* rows, std::int32_t firstRow, std::int32_t rowCount) noexcept;

    // Converts a converted document's result into the host's outData; an RGB
    // document's is there already. Only after a successful session.
    void writeBack();

    std::uint8_t* data() const noexcept { return data_; }
    std::int32_t rowBytes() const noexcept { return rowBytes_; }
    std::int32_t width() const noexcept { return width_; }
    std::int32_t height() const noexcept { return height_; }
    std::int64_t pixelCount() const noexcept { return pixelCount_; }
    ColorFormat format() const noexcept { return format_; }
    FilterRecord* filterRecord() const noexcept { return filterRecord_; }
    // rowBytes × height, formed without wrap-around; 0 for a rectangle without
    // pixels, whatever the host's row length.
    std::uint64_t byteCount() const noexcept;

private:
    // Declared before the buffer so that the buffer goes first and the suite is
    // given back last, also when the constructor throws.
    ColorSuiteGuard colorSuite_;
    std::vector<std::uint8_t> conversionBuffer_;
    std::uint8_t* data_ = nullptr;
    std::int32_t rowBytes_ = 0;
    FilterRecord* filterRecord_;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::int64_t pixelCount_ = 0;
    ColorFormat format_ = kRefused;
};

}  // namespace kovira
