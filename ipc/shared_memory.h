// The nameless POSIX shared-memory object behind the exchange segment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ipc/shared_image_buffer.h"

namespace kovira {

// `digitCount` lower-case hexadecimal digits, most significant first; higher bits are dropped.
std::string toHex(std::uint64_t value, std::size_t digitCount);

// How the object behind a segment is made.
enum class SegmentKind {
    // A memfd (Linux): nameless from birth, sealed against shrinking and
    // growing once sized, before the app ever sees it.
    Sealed,
    // "/kovira-<16 hex digits>" through shm_open, the name removed at once:
    // Apple's kind (an object there is sized once and cannot shrink), built
    // and tested everywhere.
    Named,
};

// Sealed where the system has memfds, else Named.
SegmentKind preferredSegmentKind() noexcept;

// Creates "/kovira-<16 hex digits>" (digits from the plug-in's own random
// source), removes the name at once and sizes the object to `size` bytes.
// Returns its descriptor (close-on-exec). Throws std::runtime_error "The shared
// memory for the image could not be made: <call>() failed, errno = <n>";
// nothing is left open then.
int createNamedSharedMemory(std::size_t size);

// A memfd of `size` bytes (close-on-exec), `sealed` telling whether its size
// could be sealed. -1 where the system has no memfds, for the named kind
// instead. Throws as createNamedSharedMemory does.
int createSealedSharedMemory(std::size_t size, bool& sealed);

// Makes sure that every page of the object's `size`-byte mapping can be had,
// where the system would otherwise find out at the first touch, and writes
// the mapping's content through `write` (see SharedImageBuffer::fill): each
// piece is written on the thread that reserved it, right after. Throws
// std::runtime_error "Not enough shared memory for the image".
void fillSharedMemory(int descriptor, void* mapping, std::size_t size, const SegmentWriter& write);

}  // namespace kovira
