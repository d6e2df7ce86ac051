// A row of a document's interleaved pixels to and from a host buffer that
// holds only some of its planes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kovira::host {

// `width` pixels: from each document pixel (documentPixelBytes long) the
// bytes from planeOffset on, bufferPixelBytes of them, packed into `to`.
void copyPlanes(std::uint8_t* to, std::size_t bufferPixelBytes, const std::uint8_t* from,
                std::size_t documentPixelBytes, std::size_t planeOffset, std::size_t width) noexcept;

// The reverse: packed buffer pixels into the document's pixels, other planes kept.
void copyPlanesBack(std::uint8_t* to, std::size_t documentPixelBytes, std::size_t planeOffset,
                    const std::uint8_t* from, std::size_t bufferPixelBytes, std::size_t width) noexcept;

}  // namespace kovira::host
