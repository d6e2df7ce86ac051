// Images turned into host documents of any mode and depth, and back.
#include "host/cli/document_builder.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host/cli/cli_error.h"
#include "host/simulator/color_space_suite.h"

namespace kovira::host {
namespace {

// 32-bit documents hold linear light; files hold gamma-encoded values.
constexpr double kGamma = 2.2;

constexpr double kScale8 = 255.0;
constexpr double kScale16 = 32768.0;  // the host's 16-bit range

int planesOfSpace(int16 space) {
    switch (space) {
    case plugIncolorServicesGraySpace: return 1;
    case plugIncolorServicesCMYKSpace: return 4;
    default: return 3;
    }
}

// The first working-colour component a space's planes occupy (0RGB, CMYK, 000Gray).
int firstComponent(int planes) { return 4 - planes; }

template <typename Sample, typename Color>
void convertThroughSuite(int16 fromSpace, int16 toSpace, const std::vector<float>& from, std::vector<float>& to,
                         int count, double scale) {
    const int fromPlanes = planesOfSpace(fromSpace);
    const int toPlanes = planesOfSpace(toSpace);
    std::vector<Sample> working(static_cast<std::size_t>(count) * 4, 0);
    for (int i = 0; i < count; ++i) {
        for (int p = 0; p < fromPlanes; ++p) {
            const double value = std::clamp(static_cast<double>(from[static_cast<std::size_t>(i * fromPlanes + p)]), 0.0, 1.0);
            working[static_cast<std::size_t>(i * 4 + firstComponent(fromPlanes) + p)] =
                static_cast<Sample>(std::lround(value * scale));
        }
    }
    convertColors(fromSpace, toSpace, reinterpret_cast<Color*>(working.data()), count);
    to.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(toPlanes));
    for (int i = 0; i < count; ++i) {
        for (int p = 0; p < toPlanes; ++p) {
            to[static_cast<std::size_t>(i * toPlanes + p)] =
                static_cast<float>(working[static_cast<std::size_t>(i * 4 + firstComponent(toPlanes) + p)] / scale);
        }
    }
}

// One row of normalized values from one suite space to another, at the working
// precision of the document's depth: 8-bit colours for 8-bit documents, 16-bit otherwise.
std::vector<float> convertRow(int16 fromSpace, int16 toSpace, const std::vector<float>& from, int count, int depth) {
    if (fromSpace == toSpace) return from;
    std::vector<float> to;
    if (depth == 8) {
        convertThroughSuite<std::uint8_t, Color8>(fromSpace, toSpace, from, to, count, kScale8);
    } else {
        convertThroughSuite<std::uint16_t, Color16>(fromSpace, toSpace, from, to, count, kScale16);
    }
    return to;
}

// The suite space a mode's samples are made from and read into.
int16 carrierSpace(DocumentMode mode) {
    if (const auto space = suiteSpace(mode)) return *space;
    return mode == DocumentMode::bitmap ? int16{plugIncolorServicesGraySpace} : int16{plugIncolorServicesRGBSpace};
}

double toSample(double value, int depth) {
    switch (depth) {
    case 8: return std::lround(std::clamp(value, 0.0, 1.0) * kScale8);
    case 16: return std::lround(std::clamp(value, 0.0, 1.0) * kScale16);
    default: return std::pow(std::max(value, 0.0), kGamma);
    }
}

double fromSample(double sample, int depth) {
    switch (depth) {
    case 8: return sample / kScale8;
    case 16: return sample / kScale16;
    default: return std::pow(std::max(sample, 0.0), 1.0 / kGamma);
    }
}

// Indexed documents use a fixed 3-3-2 palette: eight reds, eight greens, four blues.
constexpr int kRedLevels = 8;
constexpr int kGreenLevels = 8;
constexpr int kBlueLevels = 4;

int paletteIndex(float red, float green, float blue) {
    const auto level = [](float value, int levels) {
        return static_cast<int>(std::lround(std::clamp(static_cast<double>(value), 0.0, 1.0) * (levels - 1)));
    };
    return (level(red, kRedLevels) * kGreenLevels + level(green, kGreenLevels)) * kBlueLevels + level(blue, kBlueLevels);
}

void paletteColor(int index, float* rgb) {
    rgb[2] = static_cast<float>(index % kBlueLevels) / (kBlueLevels - 1);
    rgb[1] = static_cast<float>((index / kBlueLevels) % kGreenLevels) / (kGreenLevels - 1);
    rgb[0] = static_cast<float>((index / (kBlueLevels * kGreenLevels)) % kRedLevels) / (kRedLevels - 1);
}

void encodeRow(Document& document, DocumentMode mode, int y, const std::vector<float>& carrier) {
    const int depth = document.depth();
    const int planes = document.colorPlanes();
    for (int x = 0; x < document.width(); ++x) {
        const float* values = carrier.data() + static_cast<std::size_t>(x) * static_cast<std::size_t>(planesOfSpace(carrierSpace(mode)));
        switch (mode) {
        case DocumentMode::indexed:
            document.setSample(x, y, 0, paletteIndex(values[0], values[1], values[2]));
            break;
        case DocumentMode::bitmap:
            document.setSample(x, y, 0, values[0] >= 0.5f ? kScale8 : 0.0);
            break;
        case DocumentMode::multichannel:
            for (int p = 0; p < planes; ++p) document.setSample(x, y, p, p < 3 ? toSample(values[p], depth) : 0.0);
            break;
        default:
            for (int p = 0; p < planes; ++p) document.setSample(x, y, p, toSample(values[p], depth));
            break;
        }
    }
}

std::vector<float> decodeRow(const Document& document, DocumentMode mode, int y) {
    const int depth = document.depth();
    const int planes = document.colorPlanes();
    const int carrierPlanes = planesOfSpace(carrierSpace(mode));
    std::vector<float> carrier(static_cast<std::size_t>(document.width()) * static_cast<std::size_t>(carrierPlanes));
    for (int x = 0; x < document.width(); ++x) {
        float* values = carrier.data() + static_cast<std::size_t>(x) * static_cast<std::size_t>(carrierPlanes);
        switch (mode) {
        case DocumentMode::indexed:
            paletteColor(static_cast<int>(document.sample(x, y, 0)), values);
            break;
        case DocumentMode::bitmap:
            values[0] = document.sample(x, y, 0) >= kScale8 / 2 ? 1.0f : 0.0f;
            break;
        case DocumentMode::multichannel:
            for (int p = 0; p < 3; ++p) {
                values[p] = static_cast<float>(fromSample(document.sample(x, y, std::min(p, planes - 1)), depth));
            }
            break;
        default:
            for (int p = 0; p < planes; ++p) values[p] = static_cast<float>(fromSample(document.sample(x, y, p), depth));
            break;
        }
    }
    return carrier;
}

int16 imageSpace(int colorBands) {
    return colorBands == 1 ? int16{plugIncolorServicesGraySpace} : int16{plugIncolorServicesRGBSpace};
}

}  // namespace

Document buildDocument(const RasterImage& image, DocumentMode mode, int depth, bool transparency) {
    const auto imageMode = hostImageMode(mode, depth);
    if (!imageMode) {
        throw CliError("the host has no " + std::to_string(depth) + "-bit " + std::string(documentModeName(mode)) +
                       " documents");
    }
    Document document(*imageMode, depth, image.width, image.height, transparency ? 1 : 0);
    const int16 fromSpace = imageSpace(image.colorBands);
    const int16 toSpace = carrierSpace(mode);
    std::vector<float> row(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.colorBands));
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            for (int band = 0; band < image.colorBands; ++band) {
                row[static_cast<std::size_t>(x * image.colorBands + band)] = image.at(x, y, band);
            }
        }
        encodeRow(document, mode, y, convertRow(fromSpace, toSpace, row, image.width, depth));
        if (transparency) {
            for (int x = 0; x < image.width; ++x) {
                const double alpha = image.hasAlpha ? image.at(x, y, image.colorBands) : 1.0;
                const double sample = depth == 8 ? std::lround(std::clamp(alpha, 0.0, 1.0) * kScale8)
                                      : depth == 16 ? std::lround(std::clamp(alpha, 0.0, 1.0) * kScale16)
                                                    : alpha;
                document.setSample(x, y, document.colorPlanes(), sample);
            }
        }
    }
    return document;
}

RasterImage documentImage(const Document& document) {
    const auto mode = documentModeForImageMode(document.imageMode());
    if (!mode) throw CliError("a document of image mode " + std::to_string(document.imageMode()) + " cannot be written");
    RasterImage image;
    image.width = document.width();
    image.height = document.height();
    image.colorBands = *mode == DocumentMode::gray ? 1 : 3;
    image.hasAlpha = document.planes() > document.colorPlanes();
    image.depth = document.depth();
    image.samples.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) *
                         static_cast<std::size_t>(image.bands()));
    const int16 fromSpace = carrierSpace(*mode);
    const int16 toSpace = imageSpace(image.colorBands);
    for (int y = 0; y < image.height; ++y) {
        const std::vector<float> row = convertRow(fromSpace, toSpace, decodeRow(document, *mode, y), image.width,
                                                  document.depth());
        for (int x = 0; x < image.width; ++x) {
            for (int band = 0; band < image.colorBands; ++band) {
                image.at(x, y, band) = row[static_cast<std::size_t>(x * image.colorBands + band)];
            }
            if (image.hasAlpha) {
                const double sample = document.sample(x, y, document.colorPlanes());
                const double alpha = document.depth() == 8 ? sample / kScale8
                                     : document.depth() == 16 ? sample / kScale16
                                                              : sample;
                image.at(x, y, image.colorBands) = static_cast<float>(alpha);
            }
        }
    }
    return image;
}

}  // namespace kovira::host
