// PNG, TIFF and JPEG files read and written through libvips.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "host/cli/raster_image.h"

namespace kovira::host {

// Starts libvips for the process and shuts it down again.
class ImageLibrary {
public:
    explicit ImageLibrary(const char* programName);
    ImageLibrary(const ImageLibrary&) = delete;
    ImageLibrary& operator=(const ImageLibrary&) = delete;
    ~ImageLibrary();
};

// The most a PNG's text, profile and other ancillary chunks may take once
// inflated. JPEG and TIFF store theirs uncompressed, within the file's size.
inline constexpr std::uint64_t kMaxImageMetadataBytes = 64 << 20;

// What the header says, without decoding the pixels.
struct ImageInfo {
    int width = 0;
    int height = 0;
    int colorBands = 3;
    bool hasAlpha = false;
    int depth = 8;
    std::uint64_t metadataBytes = 0;  // a PNG's ancillary chunks, inflated
};

// Throw CliError naming the file when it is not an image libvips can read.
ImageInfo probeImageFile(const std::filesystem::path& path);
RasterImage loadImageFile(const std::filesystem::path& path);

// Whether the file name's extension is one OUTPUT may have (.png .tif .tiff .jpg .jpeg).
bool isWritableImageName(const std::filesystem::path& path);

// The file's bytes for the image, in the format of path's extension, at the
// depth the format takes for it (see the usage text); throws CliError naming path.
std::vector<std::uint8_t> encodeImageFile(const std::filesystem::path& path, const RasterImage& image);

// Writes encodeImageFile's bytes; throws CliError and leaves nothing at path when it fails.
void saveImageFile(const std::filesystem::path& path, const RasterImage& image);

}  // namespace kovira::host
