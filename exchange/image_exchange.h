// Moves the filter rectangle out of the host as interleaved RGB and the result back.
// A converted document has no buffer of its own: it is converted straight
// into the block the app is handed, and from that block into the host's
// outData, so that its peak memory is one copy of the image, as for RGB.
#pragma once

#include <cstddef>
#include <cstdint>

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

    // A converted document's image, converted into `block` (byteCount() bytes,
    // laid out as rowBytes() × height()). Host's thread: it calls the suite.
    void convertInto(std::uint8_t* block) const;
    // The same for `rowCount` rows from row `firstRow` on, each where it lies in `block`.
    void convertRowsInto(std::uint8_t* block, std::int32_t firstRow, std::int32_t rowCount) const;

    // Takes the app's result (byteCount() bytes in the buffer's layout) into
    // the host's outData, bringing every sample into the host's range in the
    // same pass: 16-bit samples above 32768 arrive as 32768; 32-bit samples
    // are decoded, and one whose decode is not a finite number arrives as 0.
    // An RGB document's result is copied (any thread); a converted one's is
    // converted back (host's thread only; throws ColorException when the suite
    // fails). The host's inData is not written.
    void copyResultIn(const std::uint8_t* result);
    // The same for `rowCount` rows of the result from row `firstRow` on, the
    // first of them at `rows`; rows not taken are left as they were.
    void copyResultRowsIn(const std::uint8_t* rows, std::int32_t firstRow, std::int32_t rowCount);

    // The host's inData for an RGB document; null for a converted one, whose
    // image exists only where convertInto puts it.
    std::uint8_t* data() const noexcept { return data_; }
    std::int32_t rowBytes() const noexcept { return rowBytes_; }
    std::int32_t width() const noexcept { return width_; }
    std::int32_t height() const noexcept { return height_; }
    std::int64_t pixelCount() const noexcept { return pixelCount_; }
    ColorFormat format() const noexcept { return format_; }
    bool converted() const noexcept { return format_.converted(); }
    FilterRecord* filterRecord() const noexcept { return filterRecord_; }
    // rowBytes × height, formed without wrap-around; 0 for a rectangle without
    // pixels, whatever the host's row length.
    std::uint64_t byteCount() const noexcept;

private:
    ColorSuiteGuard colorSuite_;
    std::uint8_t* data_ = nullptr;
    std::int32_t rowBytes_ = 0;
    FilterRecord* filterRecord_;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::int64_t pixelCount_ = 0;
    ColorFormat format_ = kRefused;
};

}  // namespace kovira
