// Sample mappings between document depths and working colours, and the row loop.
#include "exchange/pixel_conversion.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

#include "exchange/color_exception.h"
#include "exchange/same_width_rows.h"

namespace kovira {

namespace {

constexpr std::uint32_t kMax16 = 32768;

template <typename WorkingColor>
using Component = std::remove_extent_t<WorkingColor>;

[[noreturn]] void throwInvalidDepth(std::uint16_t depth) {
    throw ColorException("Invalid color depth: " + std::to_string(depth));
}

// Bytes of one sample; any other depth is refused by unpackRow before it matters.
std::int64_t sampleBytes(std::uint16_t depth) noexcept {
    return depth == 8 ? 1 : depth == 16 ? 2 : 4;
}

// Only used for the pairings the exchange never asks for (8-bit working
// colours with deeper samples, 16-bit ones with 8-bit samples).
std::uint8_t component8FromFloat(float sample) noexcept {
    if (static_cast<double>(sample) >= 1.0) {
        return 255;
    }
    if (!(sample > 0.0f)) {
        return 0;
    }
    return static_cast<std::uint8_t>(sample * 255.0f + 0.5f);
}

template <typename Value, int Depth>
Value readSample(const std::uint8_t* sample) noexcept {
    if constexpr (Depth == 8) {
        const std::uint8_t value = *sample;
        if constexpr (sizeof(Value) == 1) {
            return value;
        } else {
            return static_cast<Value>((value * kMax16 + 127) / 255);
        }
    } else if constexpr (Depth == 16) {
        std::uint16_t value;
        std::memcpy(&value, sample, sizeof value);
        if constexpr (sizeof(Value) == 2) {
            return value;
        } else {
            return static_cast<Value>(std::min<std::uint32_t>(255, (value * 255u + kMax16 / 2) / kMax16));
        }
    } else {
        float value;
        std::memcpy(&value, sample, sizeof value);
        if constexpr (sizeof(Value) == 2) {
            return componentFromFloat(value);
        } else {
            return component8FromFloat(value);
        }
    }
}

template <typename Value, int Depth>
void writeSample(std::uint8_t* sample, Value component) noexcept {
    if constexpr (Depth == 8) {
        std::uint8_t value;
        if constexpr (sizeof(Value) == 1) {
            value = component;
        } else {
            value = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (component * 255u + kMax16 / 2) / kMax16));
        }
        *sample = value;
    } else if constexpr (Depth == 16) {
        std::uint16_t value;
        if constexpr (sizeof(Value) == 2) {
            value = component;
        } else {
            value = static_cast<std::uint16_t>((component * kMax16 + 127) / 255);
        }
        std::memcpy(sample, &value, sizeof value);
    } else {
        float value;
        if constexpr (sizeof(Value) == 2) {
            value = floatFromComponent(component);
        } else {
            value = static_cast<float>(component) / 255.0f;
        }
        std::memcpy(sample, &value, sizeof value);
    }
}

// The first component a format's planes fill: gray sits in component 3,
// three-component spaces leave component 0 unused.
constexpr int firstComponent(int planes) noexcept {
    return 4 - planes;
}

template <typename WorkingColor, int Depth, int Planes>
void unpackPixels(WorkingColor* row, const std::uint8_t* source, int count) noexcept {
    using Value = Component<WorkingColor>;
    if constexpr (sizeof(Value) * 8 == Depth && Planes >= 3) {
        unpackSameWidth<Planes>(row, source, count);
        return;
    }
    constexpr std::size_t kSampleBytes = Depth / 8;
    constexpr int kFirst = firstComponent(Planes);
    for (int pixel = 0; pixel < count; ++pixel) {
        const std::uint8_t* samples = source + static_cast<std::size_t>(pixel) * Planes * kSampleBytes;
        if constexpr (Planes == 3) {
            row[pixel][0] = 0;
        }
        for (int plane = 0; plane < Planes; ++plane) {
            row[pixel][kFirst + plane] = readSample<Value, Depth>(samples + plane * kSampleBytes);
        }
    }
}

template <typename WorkingColor, int Depth, int Planes>
void packPixels(std::uint8_t* destination, const WorkingColor* row, int count) noexcept {
    using Value = Component<WorkingColor>;
    if constexpr (sizeof(Value) * 8 == Depth && Planes >= 3) {
        packSameWidth<Planes>(destination, row, count);
        return;
    }
    constexpr std::size_t kSampleBytes = Depth / 8;
    constexpr int kFirst = firstComponent(Planes);
    for (int pixel = 0; pixel < count; ++pixel) {
        std::uint8_t* samples = destination + static_cast<std::size_t>(pixel) * Planes * kSampleBytes;
        for (int plane = 0; plane < Planes; ++plane) {
            writeSample<Value, Depth>(samples + plane * kSampleBytes, row[pixel][kFirst + plane]);
        }
    }
}

template <typename WorkingColor, int Depth>
void unpackAtDepth(WorkingColor* row, const std::uint8_t* source, int count, std::uint16_t planes) noexcept {
    switch (planes) {
    case 1: unpackPixels<WorkingColor, Depth, 1>(row, source, count); break;
    case 3: unpackPixels<WorkingColor, Depth, 3>(row, source, count); break;
    case 4: unpackPixels<WorkingColor, Depth, 4>(row, source, count); break;
    default: break;
    }
}

template <typename WorkingColor, int Depth>
void packAtDepth(std::uint8_t* destination, const WorkingColor* row, int count, std::uint16_t planes) noexcept {
    switch (planes) {
    case 1: packPixels<WorkingColor, Depth, 1>(destination, row, count); break;
    case 3: packPixels<WorkingColor, Depth, 3>(destination, row, count); break;
    case 4: packPixels<WorkingColor, Depth, 4>(destination, row, count); break;
    default: break;
    }
}

// For a depth already checked (8, 16 or 32).
template <typename WorkingColor>
void unpackAtDepthChecked(WorkingColor* row, const std::uint8_t* source, int count, std::uint16_t planes,
                          std::uint16_t depth) noexcept {
    switch (depth) {
    case 8: unpackAtDepth<WorkingColor, 8>(row, source, count, planes); break;
    case 16: unpackAtDepth<WorkingColor, 16>(row, source, count, planes); break;
    default: unpackAtDepth<WorkingColor, 32>(row, source, count, planes); break;
    }
}

template <typename WorkingColor>
void packAtDepthChecked(std::uint8_t* destination, const WorkingColor* row, int count, std::uint16_t planes,
                        std::uint16_t depth) noexcept {
    switch (depth) {
    case 8: packAtDepth<WorkingColor, 8>(destination, row, count, planes); break;
    case 16: packAtDepth<WorkingColor, 16>(destination, row, count, planes); break;
    default: packAtDepth<WorkingColor, 32>(destination, row, count, planes); break;
    }
}

void checkDepth(std::uint16_t depth) {
    if (depth != 8 && depth != 16 && depth != 32) {
        throwInvalidDepth(depth);
    }
}

template <typename WorkingColor>
void unpackAny(WorkingColor* row, const std::uint8_t* source, int count, std::uint16_t planes,
               std::uint16_t depth) {
    checkDepth(depth);
    unpackAtDepthChecked(row, source, count, planes, depth);
}

template <typename WorkingColor>
void packAny(std::uint8_t* destination, const WorkingColor* row, int count, std::uint16_t planes,
             std::uint16_t depth) {
    checkDepth(depth);
    packAtDepthChecked(destination, row, count, planes, depth);
}

// Over whole colours, in the working row that is in the cache already.
void limitComponents(Color16* row, int count, std::uint16_t ceiling) noexcept {
    std::uint16_t* components = &row[0][0];
    const std::size_t total = static_cast<std::size_t>(count) * 4;
    for (std::size_t i = 0; i < total; ++i) {
        components[i] = std::min(components[i], ceiling);
    }
}

template <typename WorkingColor, typename Routine>
void convertAllRows(ColorFormat sourceFormat, ColorFormat destinationFormat, std::uint16_t sourceDepth,
                    std::uint16_t destinationDepth, const std::uint8_t* source, std::uint8_t* destination,
                    std::int64_t sourceStride, std::int64_t destinationStride, Routine convert,
                    std::int32_t width, std::int32_t height, std::uint16_t componentCeiling = 0xFFFF) {
    if (height <= 0) {
        return;
    }
    // Before anything is written, so that the rows below cannot throw.
    checkDepth(sourceDepth);
    checkDepth(destinationDepth);
    // Zeroed once, so components a format never writes hold a defined value.
    // One thread: a helper packing the row before would have each working row
    // cross between cores, which measured slower here than doing it all on one.
    std::unique_ptr<WorkingColor[]> workingRow;
    try {
        workingRow = std::make_unique<WorkingColor[]>(kWorkingRowColors);
    } catch (const std::bad_alloc&) {
        throw ColorException("Not enough memory for the color conversion");
    }
    // Rows without pixels touch no byte, and the host may give them no buffer
    // at all: their addresses are not formed.
    const bool hasPixels = width > 0;
    const std::int64_t sourcePixelBytes = std::int64_t{sourceFormat.planes} * sampleBytes(sourceDepth);
    const std::int64_t destinationPixelBytes = std::int64_t{destinationFormat.planes} * sampleBytes(destinationDepth);
    // The work goes in pieces of at most one working row: a row wider than
    // that is several pieces, one suite call each.
    const std::int64_t piecesPerRow = hasPixels ? (std::int64_t{width} + kWorkingRowColors - 1) / kWorkingRowColors : 1;
    struct Piece {
        std::int64_t row;
        std::int64_t first;  // the piece's first colour in its row
        int count;
    };
    const auto pieceAt = [&](std::size_t index) {
        const auto row = static_cast<std::int64_t>(index) / piecesPerRow;
        const std::int64_t first = static_cast<std::int64_t>(index) % piecesPerRow * kWorkingRowColors;
        return Piece{row, first, static_cast<int>(std::min<std::int64_t>(width - first, kWorkingRowColors))};
    };
    // Where the destination holds colours as the suite does (four planes as
    // wide as a component, aligned for them) and the source fills every
    // component, the suite converts them in the destination row itself and
    // nothing is moved out of a working row.
    const bool inPlace = hasPixels && destinationFormat.planes == 4 && sourceFormat.planes >= 3 &&
                         destinationDepth == 8 * sizeof(Component<WorkingColor>) &&
                         reinterpret_cast<std::uintptr_t>(destination) % alignof(WorkingColor) == 0 &&
                         destinationStride % static_cast<std::int64_t>(alignof(WorkingColor)) == 0;
    const auto destinationAt = [&](const Piece& piece) {
        return hasPixels ? destination + piece.row * destinationStride + piece.first * destinationPixelBytes
                         : destination;
    };
    bool failed = false;
    const auto unpackAndConvert = [&](std::size_t index) noexcept {
        const Piece piece = pieceAt(index);
        WorkingColor* colors = inPlace ? reinterpret_cast<WorkingColor*>(destinationAt(piece)) : workingRow.get();
        const std::uint8_t* from =
            hasPixels ? source + piece.row * sourceStride + piece.first * sourcePixelBytes : source;
        unpackAtDepthChecked(colors, from, piece.count, sourceFormat.planes, sourceDepth);
        if constexpr (std::is_same_v<WorkingColor, Color16>) {
            if (componentCeiling != 0xFFFF) {
                limitComponents(colors, piece.count, componentCeiling);
            }
        }
        failed = convert(static_cast<int16>(sourceFormat.space), static_cast<int16>(destinationFormat.space), colors,
                         static_cast<int16>(piece.count)) != kSPNoError;
        return !failed;
    };
    const auto pack = [&](std::size_t index) noexcept {
        if (inPlace) {
            return;
        }
        const Piece piece = pieceAt(index);
        packAtDepthChecked(destinationAt(piece), workingRow.get(), piece.count, destinationFormat.planes,
                           destinationDepth);
    };
    const auto pieces = static_cast<std::size_t>(piecesPerRow * height);
    for (std::size_t index = 0; index < pieces && unpackAndConvert(index); ++index) {
        pack(index);
    }
    if (failed) {
        throw ColorException("Color conversion failed");
    }
}

}  // namespace

std::uint16_t componentFromFloat(float sample) noexcept {
    if (static_cast<double>(sample) >= 1.0) {
        return static_cast<std::uint16_t>(kMax16);
    }
    const double rounded = static_cast<double>(32768.0f * sample) + 0.5;
    // Below -2^62 every float is a multiple of 2^16 (low bits 0), and a NaN
    // has no integer: both would overflow the conversion.
    if (!(rounded > -4.6e18)) {
        return 0;
    }
    return static_cast<std::uint16_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(rounded)) & 0xFFFFu);
}

float floatFromComponent(std::uint16_t component) noexcept {
    return static_cast<float>(component) / 32768.0f;
}

void unpackRow(Color8* row, const std::uint8_t* source, int count, std::uint16_t planes, std::uint16_t depth) {
    unpackAny(row, source, count, planes, depth);
}

void unpackRow(Color16* row, const std::uint8_t* source, int count, std::uint16_t planes, std::uint16_t depth) {
    unpackAny(row, source, count, planes, depth);
}

void packRow(std::uint8_t* destination, const Color8* row, int count, std::uint16_t planes, std::uint16_t depth) {
    packAny(destination, row, count, planes, depth);
}

void packRow(std::uint8_t* destination, const Color16* row, int count, std::uint16_t planes,
             std::uint16_t depth) {
    packAny(destination, row, count, planes, depth);
}

void convertRows(ColorFormat sourceFormat, ColorFormat destinationFormat, std::uint16_t sourceDepth,
                 std::uint16_t destinationDepth, const std::uint8_t* source, std::uint8_t* destination,
                 std::int64_t sourceStride, std::int64_t destinationStride, Convert8Routine convert,
                 std::int32_t width, std::int32_t height) {
    convertAllRows<Color8>(sourceFormat, destinationFormat, sourceDepth, destinationDepth, source, destination,
                           sourceStride, destinationStride, convert, width, height);
}

void convertRows(ColorFormat sourceFormat, ColorFormat destinationFormat, std::uint16_t sourceDepth,
                 std::uint16_t destinationDepth, const std::uint8_t* source, std::uint8_t* destination,
                 std::int64_t sourceStride, std::int64_t destinationStride, Convert16Routine convert,
                 std::int32_t width, std::int32_t height, std::uint16_t componentCeiling) {
    convertAllRows<Color16>(sourceFormat, destinationFormat, sourceDepth, destinationDepth, source, destination,
                            sourceStride, destinationStride, convert, width, height, componentCeiling);
}

}  // namespace kovira
