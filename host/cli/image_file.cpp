// PNG, TIFF and JPEG files read and written through libvips.
#include "host/cli/image_file.h"

#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/cli/cli_error.h"
#include "host/cli/png_metadata.h"
#include "host/cli/whole_file.h"

namespace kovira::host {
namespace {

using vips::VImage;

enum class FileFormat { png, tiff, jpeg, other };

struct GlibFree {
    void operator()(void* memory) const noexcept { g_free(memory); }
};
using GlibMemory = std::unique_ptr<void, GlibFree>;

// The first line of libvips' message that says something; some say nothing at all.
std::string vipsReason(const char* text) {
    std::string_view rest = text != nullptr ? text : "";
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
        if (!line.empty()) return std::string(line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return "its data is damaged or cut short";
}

// Loads stop at the first truncation or error instead of warning and going on with made-up pixels.
vips::VOption* strictLoad() { return VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR); }

// Every problem that matters fails the load and is reported in one line; the warnings
// before it, one per row of a damaged file, would only bury that line.
void dropWarning(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

FileFormat formatOfName(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".png") return FileFormat::png;
    if (extension == ".tif" || extension == ".tiff") return FileFormat::tiff;
    if (extension == ".jpg" || extension == ".jpeg") return FileFormat::jpeg;
    return FileFormat::other;
}

// An opened file, turned into gray or RGB when it is neither; pixels are decoded lazily.
struct OpenedImage {
    VImage image;
    ImageInfo info;
    double fullScale = 1.0;
    bool converted = false;
};

OpenedImage openImage(const std::filesystem::path& path) {
    const std::string failure = "cannot read image " + path.string() + ": ";
    if (const std::string reason = unreadableReason(path); !reason.empty()) throw CliError(failure + reason);
    const char* loader = vips_foreign_find_load(path.c_str());
    if (loader == nullptr) {
        vips_error_clear();
        throw CliError(failure + "not a PNG, TIFF or JPEG file");
    }
    const std::string loaderName = loader;
    if (loaderName.find("Png") == std::string::npos && loaderName.find("Tiff") == std::string::npos &&
        loaderName.find("Jpeg") == std::string::npos) {
        throw CliError(failure + "not a PNG, TIFF or JPEG file");
    }

    OpenedImage opened;
    // Counted before libvips sees the file: reading its header inflates every text chunk.
    if (loaderName.find("Png") != std::string::npos) {
        opened.info.metadataBytes = pngMetadataBytes(path, kMaxImageMetadataBytes);
        if (opened.info.metadataBytes > kMaxImageMetadataBytes) {
            throw CliError(failure + "its text and other metadata take more than " +
                           std::to_string(kMaxImageMetadataBytes >> 20) + " MB once inflated");
        }
    }
    try {
        opened.image = VImage::new_from_file(path.c_str(), strictLoad());
        const int colorBands = opened.image.bands() - (opened.image.has_alpha() ? 1 : 0);
        const VipsInterpretation interpretation = opened.image.interpretation();
        if (interpretation == VIPS_INTERPRETATION_CMYK || interpretation == VIPS_INTERPRETATION_LAB ||
            interpretation == VIPS_INTERPRETATION_LABS || interpretation == VIPS_INTERPRETATION_LABQ) {
            // sRGB is 8-bit: a file of more bits keeps 16 of them (the host has no 32-bit CMYK or Lab).
            const bool eightBit = opened.image.format() == VIPS_FORMAT_UCHAR ||
                                  opened.image.coding() == VIPS_CODING_LABQ;
            opened.image = opened.image.colourspace(eightBit ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_RGB16);
            opened.converted = true;
        } else if (colorBands != 1 && colorBands != 3) {
            throw CliError(failure + "it has " + std::to_string(colorBands) +
                           " colour bands; gray and RGB images are read");
        }
    } catch (const vips::VError& error) {
        vips_error_clear();
        throw CliError(failure + vipsReason(error.what()));
    }

    ImageInfo& info = opened.info;
    info.width = opened.image.width();
    info.height = opened.image.height();
    info.hasAlpha = opened.image.has_alpha();
    info.colorBands = opened.image.bands() - (info.hasAlpha ? 1 : 0);
    switch (opened.image.format()) {
    case VIPS_FORMAT_UCHAR:
        info.depth = 8;
        opened.fullScale = 255.0;
        break;
    case VIPS_FORMAT_USHORT:
        info.depth = 16;
        opened.fullScale = 65535.0;
        break;
    case VIPS_FORMAT_FLOAT:
    case VIPS_FORMAT_DOUBLE:
        info.depth = 32;
        opened.fullScale = 1.0;
        break;
    default:
        throw CliError(failure + "its samples are neither 8-bit, 16-bit nor float");
    }
    return opened;
}

int freeBlob(void* data, void*) {
    g_free(data);
    return 0;
}

template <typename Sample>
std::vector<Sample> quantize(const RasterImage& image, double fullScale) {
    std::vector<Sample> samples(image.samples.size());
    std::transform(image.samples.begin(), image.samples.end(), samples.begin(), [&](float value) {
        return static_cast<Sample>(std::lround(std::clamp(static_cast<double>(value), 0.0, 1.0) * fullScale));
    });
    return samples;
}

}  // namespace

ImageLibrary::ImageLibrary(const char* programName) {
    if (VIPS_INIT(programName) != 0) throw std::runtime_error("cannot start libvips");
    // The operation cache would hand back an earlier read of a file that has been rewritten since.
    vips_cache_set_max(0);
    g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, dropWarning, nullptr);
}

ImageLibrary::~ImageLibrary() { vips_shutdown(); }

ImageInfo probeImageFile(const std::filesystem::path& path) { return openImage(path).info; }

RasterImage loadImageFile(const std::filesystem::path& path) {
    OpenedImage opened = openImage(path);
    RasterImage image;
    image.width = opened.info.width;
    image.height = opened.info.height;
    image.colorBands = opened.info.colorBands;
    image.hasAlpha = opened.info.hasAlpha;
    image.depth = opened.info.depth;
    try {
        if (!opened.converted && opened.image.get_typeof(VIPS_META_ICC_NAME) != 0) {
            std::size_t length = 0;
            const auto* profile = static_cast<const std::uint8_t*>(opened.image.get_blob(VIPS_META_ICC_NAME, &length));
            image.iccProfile.assign(profile, profile + length);
        }
        // Decoded whole first: a decode error inside a pipeline becomes only a warning.
        vips_error_clear();
        const VImage decoded = opened.image.copy_memory();
        // A load that fails on a worker thread can still report success now and then;
        // its message is left in the error buffer all the same.
        if (const std::string_view left = vips_error_buffer(); !left.empty()) {
            const std::string reason = vipsReason(left.data());
            vips_error_clear();
            throw CliError("cannot read image " + path.string() + ": " + reason);
        }
        const VImage normalized = decoded.cast(VIPS_FORMAT_FLOAT).linear(1.0 / opened.fullScale, 0.0).cast(VIPS_FORMAT_FLOAT);
        std::size_t size = 0;
        const GlibMemory memory(normalized.write_to_memory(&size));
        image.samples.resize(size / sizeof(float));
        std::memcpy(image.samples.data(), memory.get(), image.samples.size() * sizeof(float));
    } catch (const vips::VError& error) {
        vips_error_clear();
        throw CliError("cannot read image " + path.string() + ": " + vipsReason(error.what()));
    }
    return image;
}

bool isWritableImageName(const std::filesystem::path& path) { return formatOfName(path) != FileFormat::other; }

void saveImageFile(const std::filesystem::path& path, const RasterImage& image) {
    writeWholeFile(path, encodeImageFile(path, image), "image");
}

std::vector<std::uint8_t> encodeImageFile(const std::filesystem::path& path, const RasterImage& image) {
    const std::string failure = "cannot write image " + path.string() + ": ";
    const FileFormat format = formatOfName(path);
    if (format == FileFormat::other) throw CliError(failure + "its extension is not .png, .tif, .tiff, .jpg or .jpeg");

    // JPEG has no alpha and no more than 8 bits; PNG has no floats.
    RasterImage written = image;
    if (format == FileFormat::jpeg && written.hasAlpha) {
        RasterImage opaque = written;
        opaque.hasAlpha = false;
        opaque.samples.resize(static_cast<std::size_t>(written.width) * static_cast<std::size_t>(written.height) *
                              static_cast<std::size_t>(written.colorBands));
        for (int y = 0; y < written.height; ++y) {
            for (int x = 0; x < written.width; ++x) {
                for (int band = 0; band < written.colorBands; ++band) opaque.at(x, y, band) = written.at(x, y, band);
            }
        }
        written = std::move(opaque);
    }
    int depth = written.depth;
    if (format == FileFormat::jpeg) depth = 8;
    if (format == FileFormat::png && depth == 32) depth = 16;

    const bool gray = written.colorBands == 1;
    try {
        // new_from_memory borrows these; they outlive the encoding below.
        std::vector<std::uint8_t> samples8;
        std::vector<std::uint16_t> samples16;
        const int bands = written.bands();
        VImage encoded;
        if (depth == 8) {
            samples8 = quantize<std::uint8_t>(written, 255.0);
            encoded = VImage::new_from_memory(samples8.data(), samples8.size(), written.width, written.height, bands,
                                              VIPS_FORMAT_UCHAR)
                          .copy(VImage::option()->set("interpretation", gray ? VIPS_INTERPRETATION_B_W
                                                                             : VIPS_INTERPRETATION_sRGB));
        } else if (depth == 16) {
            samples16 = quantize<std::uint16_t>(written, 65535.0);
            encoded = VImage::new_from_memory(samples16.data(), samples16.size() * sizeof(std::uint16_t),
                                              written.width, written.height, bands, VIPS_FORMAT_USHORT)
                          .copy(VImage::option()->set("interpretation", gray ? VIPS_INTERPRETATION_GREY16
                                                                             : VIPS_INTERPRETATION_RGB16));
        } else {
            encoded = VImage::new_from_memory(written.samples.data(), written.samples.size() * sizeof(float),
                                              written.width, written.height, bands, VIPS_FORMAT_FLOAT)
                          .copy(VImage::option()->set("interpretation", gray ? VIPS_INTERPRETATION_B_W
                                                                             : VIPS_INTERPRETATION_sRGB));
        }
        if (!written.iccProfile.empty()) {
            void* profile = g_memdup2(written.iccProfile.data(), written.iccProfile.size());
            encoded.set(VIPS_META_ICC_NAME, freeBlob, profile,
                        written.iccProfile.size());
        }
        const char* suffix = format == FileFormat::png ? ".png" : format == FileFormat::tiff ? ".tif" : ".jpg";
        vips::VOption* options = VImage::option();
        if (format == FileFormat::jpeg) options->set("Q", 95);
        void* buffer = nullptr;
        std::size_t size = 0;
        encoded.write_to_buffer(suffix, &buffer, &size, options);
        const GlibMemory memory(buffer);
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        return std::vector<std::uint8_t>(bytes, bytes + size);
    } catch (const vips::VError& error) {
        vips_error_clear();
        throw CliError(failure + vipsReason(error.what()));
    }
}

}  // namespace kovira::host
