// Rows of document samples to and from the host suite's working colours, and
// the row loop that feeds the suite.
#pragma once

#include <cstdint>

#include "exchange/color_format.h"
#include "hostapi/host_interface.h"

namespace kovira {

using Convert8Routine = SPErr (*)(int16 inputCSpace, int16 outputCSpace, Color8* colorArray, int16 count);
using Convert16Routine = SPErr (*)(int16 inputCSpace, int16 outputCSpace, Color16* colorArray,
                                   int16 count);

// The largest count the suite's signed 16-bit count takes.
inline constexpr int kWorkingRowColors = 32767;

// One working row per call, reused for every row; one suite call per row, or
// per piece of kWorkingRowColors colours of a row wider than that. A
// destination that holds the suite's own colours (four planes as wide as a
// component) is the suite's array itself, when the source fills all four.
// Throws ColorException for a depth other than 8, 16 or 32 before writing
// anything, and "Color conversion failed" when the suite reports a failure:
// the rows before are written and no row after; the failed row's bytes may
// be anything.
// The 16-bit form hands the suite no component above `componentCeiling`: a
// source the app wrote may hold any value.
void convertRows(ColorFormat sourceFormat, ColorFormat destinationFormat, std::uint16_t sourceDepth,
                 std::uint16_t destinationDepth, const std::uint8_t* source, std::uint8_t* destination,
                 std::int64_t sourceStride, std::int64_t destinationStride, Convert8Routine convert,
                 std::int32_t width, std::int32_t height);
void convertRows(ColorFormat sourceFormat, ColorFormat destinationFormat, std::uint16_t sourceDepth,
                 std::uint16_t destinationDepth, const std::uint8_t* source, std::uint8_t* destination,
                 std::int64_t sourceStride, std::int64_t destinationStride, Convert16Routine convert,
                 std::int32_t width, std::int32_t height, std::uint16_t componentCeiling = 0xFFFF);

// Interleaved samples into the first `count` working colours: gray into
// component 3, three planes into 1..3 with component 0 set to 0, four into
// 0..3; gray's other components and other plane counts are left alone.
// Samples need not be aligned.
void unpackRow(Color8* row, const std::uint8_t* source, int count, std::uint16_t planes, std::uint16_t depth);
void unpackRow(Color16* row, const std::uint8_t* source, int count, std::uint16_t planes, std::uint16_t depth);

// The first `count` working colours into interleaved samples, placed as unpackRow places them.
void packRow(std::uint8_t* destination, const Color8* row, int count, std::uint16_t planes, std::uint16_t depth);
void packRow(std::uint8_t* destination, const Color16* row, int count, std::uint16_t planes,
             std::uint16_t depth);

// A 32-bit float sample as a 16-bit working component (0..32768), and back.
std::uint16_t componentFromFloat(float sample) noexcept;
float floatFromComponent(std::uint16_t component) noexcept;

}  // namespace kovira
