// Whole rows move in one copy when the buffer holds every plane; only a part
// of the planes goes pixel by pixel.
#include "host/simulator/plane_rows.h"

#include <cstring>

namespace kovira::host {

void copyPlanes(std::uint8_t* to, std::size_t bufferPixelBytes, const std::uint8_t* from,
                std::size_t documentPixelBytes, std::size_t planeOffset, std::size_t width) noexcept {
    if (planeOffset == 0 && bufferPixelBytes == documentPixelBytes) {
        std::memcpy(to, from, width * bufferPixelBytes);
        return;
    }
    for (std::size_t x = 0; x < width; ++x) {
        std::memcpy(to + x * bufferPixelBytes, from + x * documentPixelBytes + planeOffset, bufferPixelBytes);
    }
}

void copyPlanesBack(std::uint8_t* to, std::size_t documentPixelBytes, std::size_t planeOffset,
                    const std::uint8_t* from, std::size_t bufferPixelBytes, std::size_t width) noexcept {
    if (planeOffset == 0 && bufferPixelBytes == documentPixelBytes) {
        std::memcpy(to, from, width * bufferPixelBytes);
        return;
    }
    for (std::size_t x = 0; x < width; ++x) {
        std::memcpy(to + x * documentPixelBytes + planeOffset, from + x * bufferPixelBytes, bufferPixelBytes);
    }
}

}  // namespace kovira::host
