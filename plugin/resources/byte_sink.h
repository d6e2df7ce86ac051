// Big-endian bytes as the classic Mac resource formats lay them out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kovira::resources {

class ByteSink {
public:
    void u8(std::uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
    void u16(std::uint16_t value) {
        u8(static_cast<std::uint8_t>(value >> 8));
        u8(static_cast<std::uint8_t>(value));
    }
    void u24(std::uint32_t value) {
        u8(static_cast<std::uint8_t>(value >> 16));
        u16(static_cast<std::uint16_t>(value));
    }
    void u32(std::uint32_t value) {
        u16(static_cast<std::uint16_t>(value >> 16));
        u16(static_cast<std::uint16_t>(value));
    }
    void fourChar(std::string_view code) {
        if (code.size() != 4) {
            throw std::invalid_argument("not a four-character code: " + std::string(code));
        }
        bytes_.append(code);
    }
    void pascal(std::string_view text) {
        if (text.size() > 255) {
            throw std::invalid_argument("Pascal string longer than 255 bytes: " + std::string(text));
        }
        u8(static_cast<std::uint8_t>(text.size()));
        bytes_.append(text);
    }
    void cString(std::string_view text) {
        bytes_.append(text);
        u8(0);
    }
    void raw(std::string_view data) { bytes_.append(data); }
    // Zero bytes up to the next multiple of `unit`.
    void padTo(std::size_t unit) {
        while (bytes_.size() % unit != 0) {
            u8(0);
        }
    }

    std::size_t size() const noexcept { return bytes_.size(); }
    const std::string& bytes() const noexcept { return bytes_; }

private:
    std::string bytes_;
};

}  // namespace kovira::resources
