// The nameless POSIX shared-memory object behind the exchange segment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ipc/shared_image_buffer.h"

namespace kovira {

// `digitCount` lower-case hexadecimal digits, most significant first; higher bits are dropped.
std::string toHex(std::uint64_t value, std::size_t digitCount);

// Creates "/kovira-<16 hex digits>" (digits from the plug-in's own random
// source), removes the name at once and sizes the object to `size` bytes.
// Returns its descriptor (close-on-exec). Throws std::runtime_error with the
// errno in the text; nothing is left open then.
int createSharedMemory(std::size_t size);

// Makes sure that every page of the object's `size`-byte mapping can be had,
// where the system would otherwise find out at the first touch, and writes
// the mapping's content through `write` (see SharedImageBuffer::fill): each
// piece is written on the thread that reserved it, right after. Throws
// std::runtime_error "Not enough shared memory for the image".
void fillSharedMemory(int descriptor, void* mapping, std::size_t size, const SegmentWriter& write);

}  // namespace kovira
