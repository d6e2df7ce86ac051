// What outData holds before the filter runs when the host does not copy the
// source: a fixed pattern that varies along and across rows, so that no real
// row of pixels matches it by chance and a row left unwritten shows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kovira::host {

// `length` bytes of row `row` of the pattern.
void fillPoisonRow(std::uint8_t* to, std::size_t row, std::size_t length) noexcept;

// Bytes [first, last) of `bytes` still hold row `row` of the pattern.
bool isPoisonRow(const std::uint8_t* bytes, std::size_t row, std::size_t first, std::size_t last) noexcept;

}  // namespace kovira::host
