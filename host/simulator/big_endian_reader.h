// Bounds-checked reads of big-endian fields from a byte range, as the bundle's
// resource file and PiPL lay them out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace kovira::host {

// What a reader of the bundle's description throws: the text says what is wrong where.
class PiplError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class BigEndianReader {
public:
    // `what` names the range in messages ("the PiPL resource", "property 'fici'").
    BigEndianReader(std::span<const std::uint8_t> bytes, std::string what);

    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::uint32_t u24();
    // Four characters, first in the most significant byte, as text.
    std::string fourChar();
    std::span<const std::uint8_t> bytes(std::size_t count);
    void skip(std::size_t count) { bytes(count); }

    std::size_t offset() const noexcept { return offset_; }
    std::size_t remaining() const noexcept { return bytes_.size() - offset_; }
    void seek(std::size_t offset);

    [[noreturn]] void fail(const std::string& problem) const;

private:
    std::span<const std::uint8_t> bytes_;
    std::string what_;
    std::size_t offset_ = 0;
};

}  // namespace kovira::host
