#include "host/simulator/big_endian_reader.h"

#include <utility>

namespace kovira::host {

BigEndianReader::BigEndianReader(std::span<const std::uint8_t> bytes, std::string what)
    : bytes_(bytes), what_(std::move(what)) {}

std::span<const std::uint8_t> BigEndianReader::bytes(std::size_t count) {
    if (count > remaining()) {
        fail("ends at byte " + std::to_string(bytes_.size()) + " where " + std::to_string(count) +
             " more bytes were expected at byte " + std::to_string(offset_));
    }
    const std::span<const std::uint8_t> taken = bytes_.subspan(offset_, count);
    offset_ += count;
    return taken;
}

std::uint8_t BigEndianReader::u8() { return bytes(1)[0]; }

std::uint16_t BigEndianReader::u16() {
    const auto b = bytes(2);
    return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

std::uint32_t BigEndianReader::u24() {
    const auto b = bytes(3);
    return (std::uint32_t{b[0]} << 16) | (std::uint32_t{b[1]} << 8) | b[2];
}

std::uint32_t BigEndianReader::u32() {
    const auto b = bytes(4);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

std::string BigEndianReader::fourChar() {
    const auto b = bytes(4);
    return std::string(b.begin(), b.end());
}

void BigEndianReader::seek(std::size_t offset) {
    if (offset > bytes_.size()) {
        fail("has no byte " + std::to_string(offset) + " (it holds " + std::to_string(bytes_.size()) + ")");
    }
    offset_ = offset;
}

void BigEndianReader::fail(const std::string& problem) const { throw PiplError(what_ + " " + problem); }

}  // namespace kovira::host
