// What one kovira-host run holds in memory for an image, and the most it may:
// checked from the file's header before any pixel is decoded.
#pragma once

#include <cstdint>

namespace kovira::host {

struct ImageFootprint {
    std::uint64_t pixels = 0;           // width × height
    std::uint64_t fileSampleBytes = 0;  // per pixel, every band of the file as floats
    std::uint64_t documentPixelBytes = 0;
    std::uint64_t exchangePixelBytes = 0;  // the plug-in's RGB copy of a pixel
    std::uint64_t metadataBytes = 0;       // the file's metadata once read
    bool smartFilter = false;              // --smart-filter
};

// The peak of one run: the decoded image and libvips' staging copy of it, the
// document and the host's copy of it, the host's inData and outData, and the
// plug-in's exchange buffer and shared segment; the metadata twice, as the
// decoder's and the image library's copies. A smart filter holds three more
// documents: the changed content, the last rendering and the one being taken.
std::uint64_t neededBytes(const ImageFootprint& footprint);

// Half the machine's memory, and never more than 4 GiB.
std::uint64_t memoryBudget();

// Throws CliError "image too large for this host: needs N MB" when over budget.
void requireWithinBudget(const ImageFootprint& footprint, std::uint64_t budget);

}  // namespace kovira::host
