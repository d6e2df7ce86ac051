// An uncompressed RGB 8-bit image file (binary PPM), as a file-based bridge
// between a plug-in and an app writes and reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace kovira::bench {

// Every byte written (read) at `offset`, however many calls it takes; throws std::runtime_error.
void writeAllAt(int descriptor, std::span<const std::uint8_t> bytes, std::uint64_t offset);
void readAllAt(int descriptor, std::span<std::uint8_t> bytes, std::uint64_t offset);

void writeRawImage(const std::filesystem::path& path, int width, int height,
                   std::span<const std::uint8_t> pixels);

// Reads the pixels into `pixels`, which must hold exactly width × height × 3 bytes.
void readRawImage(const std::filesystem::path& path, std::span<std::uint8_t> pixels);

// Reads the whole image into a new buffer; width and height come from the file.
std::vector<std::uint8_t> readRawImage(const std::filesystem::path& path, int& width, int& height);

}  // namespace kovira::bench
