// Self-guided filter over bands of rows, streamed so that memory stays a few
// rows per band whatever the image's height.
#include "app/reference_app/guided_smoothing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include "app/reference_app/box_mean.h"
#include "app/reference_app/sample_codec.h"
#include "app/reference_app/skin_mask.h"

namespace kovira::app {
namespace {

constexpr std::size_t kChannels = 3;

// A band writes its own rows only. The rows around it that its windows reach
// belong to neighbouring bands, which may already be rewriting them, so the band
// reads them from a copy taken before any thread starts.
struct Band {
    std::size_t top;         // first row the filter reads
    std::size_t coreTop;     // first row the band writes
    std::size_t coreBottom;  // one past the last row it writes
    std::size_t bottom;      // one past the last row it reads
    std::vector<std::uint8_t> above;
    std::vector<std::uint8_t> below;
};

struct ImageRows {
    std::uint8_t* base;
    std::size_t rowBytes;
    std::size_t width;
    std::size_t pixelBytes;  // bytes of the samples in one row
};

Band makeBand(const ImageRows& image, std::size_t height, std::size_t coreTop, std::size_t coreBottom,
              std::size_t reach) {
    Band band{coreTop > reach ? coreTop - reach : 0, coreTop, coreBottom, std::min(height, coreBottom + reach), {},
              {}};
    auto copyRows = [&image](std::size_t first, std::size_t end, std::vector<std::uint8_t>& copy) {
        copy.resize((end - first) * image.pixelBytes);
        for (std::size_t row = first; row < end; ++row) {
            std::memcpy(copy.data() + (row - first) * image.pixelBytes, image.base + row * image.rowBytes,
                        image.pixelBytes);
        }
    };
    copyRows(band.top, band.coreTop, band.above);
    copyRows(band.coreBottom, band.bottom, band.below);
    return band;
}

const std::uint8_t* sourceRow(const ImageRows& image, const Band& band, std::size_t row) {
    if (row < band.coreTop) {
        return band.above.data() + (row - band.top) * image.pixelBytes;
    }
    if (row >= band.coreBottom) {
        return band.below.data() + (row - band.coreBottom) * image.pixelBytes;
    }
    return image.base + row * image.rowBytes;
}

// Weights 0..255 of the band's own rows; empty when the whole image is smoothed.
using BandMask = std::vector<std::uint8_t>;

template <typename Codec>
void smoothChannel(const ImageRows& image, const Band& band, std::size_t channel, SmoothingStrength strength,
                   const BandMask& mask) {
    const std::size_t width = image.width;
    const std::size_t rows = band.bottom - band.top;
    PairedBoxMean meanGuideAndSquare(width, rows, strength.radius);
    PairedBoxMean meanAAndB(width, rows, strength.radius);
    std::vector<float> guide(width), square(width), a(width), b(width);
    std::size_t nextOutput = band.top;

    auto writeRow = [&](std::span<const float> averageA, std::span<const float> averageB) {
        const std::size_t row = nextOutput++;
        if (row < band.coreTop || row >= band.coreBottom) {
            return;
        }
        std::uint8_t* samples = image.base + row * image.rowBytes + channel * Codec::kBytes;
        const std::uint8_t* weights = mask.empty() ? nullptr : mask.data() + (row - band.coreTop) * width;
        for (std::size_t x = 0; x < width; ++x) {
            if (weights != nullptr && weights[x] == 0) {
                continue;
            }
            std::uint8_t* sample = samples + x * kChannels * Codec::kBytes;
            const float original = Codec::load(sample);
            float result = averageA[x] * guideValue(original) + averageB[x];
            if (weights != nullptr) {
                result = original + static_cast<float>(weights[x]) * (1.0f / 255.0f) * (result - original);
            }
            if (isFilterable(original) && std::isfinite(result)) {
                Codec::store(sample, result, original);
            }
        }
    };
    auto fitRow = [&](std::span<const float> averageGuide, std::span<const float> averageSquare) {
        for (std::size_t x = 0; x < width; ++x) {
            const float mean = averageGuide[x];
            const float variance = std::max(0.0f, averageSquare[x] - mean * mean);
            a[x] = variance / (variance + strength.epsilon);
            b[x] = mean - a[x] * mean;
        }
        meanAAndB.push(a, b, writeRow);
    };

    for (std::size_t row = band.top; row < band.bottom; ++row) {
        const std::uint8_t* samples = sourceRow(image, band, row) + channel * Codec::kBytes;
        for (std::size_t x = 0; x < width; ++x) {
            guide[x] = guideValue(Codec::load(samples + x * kChannels * Codec::kBytes));
            square[x] = guide[x] * guide[x];
        }
        meanGuideAndSquare.push(guide, square, fitRow);
    }
    meanGuideAndSquare.drain(fitRow);
    meanAAndB.drain(writeRow);
}

template <typename Codec>
BandMask bandSkinMask(const ImageRows& image, const Band& band, SkinMaskShape shape) {
    const auto readRow = [&](std::size_t row, std::span<float> rgb) {
        const std::uint8_t* samples = sourceRow(image, band, band.top + row);
        for (std::size_t i = 0; i < rgb.size(); ++i) {
            rgb[i] = std::clamp(guideValue(Codec::load(samples + i * Codec::kBytes)), 0.0f, 1.0f);
        }
    };
    return skinMask(image.width, band.bottom - band.top, band.coreTop - band.top, band.coreBottom - band.top, readRow,
                    shape);
}

template <typename Codec>
void smoothBand(const ImageRows& image, const Band& band, SmoothingStrength strength,
                const std::optional<SkinMaskShape>& skin) {
    // Before any pass: the mask reads every channel of the band's own rows as they were.
    const BandMask mask = skin ? bandSkinMask<Codec>(image, band, *skin) : BandMask{};
    if (skin && std::all_of(mask.begin(), mask.end(), [](std::uint8_t weight) { return weight == 0; })) {
        return;  // no skin in the band: nothing would be written
    }
    // Channel by channel: a pass writes only its own channel, so the rows it has
    // not reached yet still hold the original samples of every channel.
    for (std::size_t channel = 0; channel < kChannels; ++channel) {
        smoothChannel<Codec>(image, band, channel, strength, mask);
    }
}

template <typename Codec>
void smoothBands(const ImageRows& image, const std::vector<Band>& bands, SmoothingStrength strength,
                 const std::optional<SkinMaskShape>& skin) {
    std::vector<std::exception_ptr> failures(bands.size());
    {
        std::vector<std::jthread> workers;
        workers.reserve(bands.size());
        for (std::size_t index = 0; index < bands.size(); ++index) {
            workers.emplace_back([&, index] {
                try {
                    smoothBand<Codec>(image, bands[index], strength, skin);
                } catch (...) {
                    failures[index] = std::current_exception();
                }
            });
        }
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
}

void smoothBandsOf(const SegmentView& view, SmoothingStrength strength, const std::optional<SkinMaskShape>& skin,
                   unsigned threadCount) {
    const std::size_t width = view.header.width;
    const std::size_t height = view.header.height;
    if (width == 0 || height == 0) {
        return;
    }
    const ImageRows image{view.image.data(), view.imageRowBytes, width, width * kChannels * view.bytesPerSample};

    // A row's result depends on the rows within two radii (the window of the
    // window) and on those its mask looks at: that is how far a band reads beyond its own rows.
    const std::size_t reach = std::max(2 * strength.radius, skin ? skinMaskReach(*skin) : 0);
    const std::size_t smallestBand = std::max<std::size_t>(32, 2 * reach);
    const std::size_t bandCount = std::clamp<std::size_t>(height / smallestBand, 1, std::max(1u, threadCount));
    std::vector<Band> bands;
    bands.reserve(bandCount);
    for (std::size_t index = 0; index < bandCount; ++index) {
        bands.push_back(makeBand(image, height, height * index / bandCount, height * (index + 1) / bandCount, reach));
    }

    switch (view.bytesPerSample) {
        case 1: smoothBands<Sample8Codec>(image, bands, strength, skin); break;
        case 2: smoothBands<Sample16Codec>(image, bands, strength, skin); break;
        default: smoothBands<FloatSampleCodec>(image, bands, strength, skin); break;
    }
}

}  // namespace

SmoothingStrength strengthFor(Style style, std::uint32_t width, std::uint32_t height) {
    const std::size_t shorterSide = std::min(width, height);
    if (style == Style::Fashion) {
        return {std::max<std::size_t>(2, (shorterSide + 64) / 128), 0.06f * 0.06f};
    }
    return {std::max<std::size_t>(1, (shorterSide + 128) / 256), 0.03f * 0.03f};
}

void smoothImage(const SegmentView& view, SmoothingStrength strength, unsigned threadCount) {
    smoothBandsOf(view, strength, std::nullopt, threadCount);
}

void smoothSkin(const SegmentView& view, SmoothingStrength strength, SkinMaskShape mask, unsigned threadCount) {
    smoothBandsOf(view, strength, mask, threadCount);
}

}  // namespace kovira::app
