// Self-guided filter over bands of rows, streamed so that memory stays a few
// rows per band whatever the image's height, besides one byte per pixel for the
// skin mask.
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

// Weights 0..255, width bytes per row of the whole image; null when the whole image is smoothed.
using ImageMask = const std::uint8_t*;

template <typename Codec>
void smoothChannel(const ImageRows& image, const Band& band, std::size_t channel, SmoothingStrength strength,
                   ImageMask mask) {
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
        const std::uint8_t* weights = mask == nullptr ? nullptr : mask + row * width;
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

// Runs work(index) for each index below count, one thread each; the first failure is rethrown.
template <typename Work>
void onThreads(std::size_t count, const Work& work) {
    std::vector<std::exception_ptr> failures(count);
    {
        // Joined on every way out (as jthread would; Apple's libc++ has none).
        struct Workers {
            std::vector<std::thread> threads;
            ~Workers() {
                for (std::thread& thread : threads) {
                    thread.join();
                }
            }
        } workers;
        workers.threads.reserve(count);
        for (std::size_t index = 0; index < count; ++index) {
            workers.threads.emplace_back([&, index] {
                try {
                    work(index);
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

// The rows a band writes.
struct RowSpan {
    std::size_t coreTop;
    std::size_t coreBottom;
};

// Rows [0, height) in `count` bands as even as can be.
std::vector<RowSpan> splitRows(std::size_t height, std::size_t count) {
    std::vector<RowSpan> spans;
    spans.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        spans.push_back({height * index / count, height * (index + 1) / count});
    }
    return spans;
}

// How many bands of at least `smallest` rows `height` rows make, for up to `threadCount` threads.
std::size_t bandCountFor(std::size_t height, std::size_t smallest, unsigned threadCount) {
    return std::clamp<std::size_t>(height / std::max<std::size_t>(1, smallest), 1, std::max(1u, threadCount));
}

// The mask of the whole image, from its samples as they are: taken before any
// band writes, so each band reads the rows around it in place.
template <typename Codec>
std::vector<std::uint8_t> imageSkinMask(const ImageRows& image, std::size_t height, SkinMaskShape shape,
                                        unsigned threadCount) {
    std::vector<std::uint8_t> mask(height * image.width);
    const std::size_t reach = skinMaskReach(shape);
    // Every thread's band reads its reach on both sides: bands no thinner than
    // the reach keep that extra reading below three times the image.
    const std::size_t bandCount = bandCountFor(height, std::max<std::size_t>(32, reach), threadCount);
    const std::vector<RowSpan> spans = splitRows(height, bandCount);
    onThreads(spans.size(), [&](std::size_t index) {
        const RowSpan core = spans[index];
        const std::size_t top = core.coreTop > reach ? core.coreTop - reach : 0;
        const std::size_t bottom = std::min(height, core.coreBottom + reach);
        const auto readRow = [&](std::size_t row, std::span<float> rgb) {
            const std::uint8_t* samples = image.base + (top + row) * image.rowBytes;
            for (std::size_t i = 0; i < rgb.size(); ++i) {
                rgb[i] = std::clamp(guideValue(Codec::load(samples + i * Codec::kBytes)), 0.0f, 1.0f);
            }
        };
        const std::vector<std::uint8_t> band =
            skinMask(image.width, bottom - top, core.coreTop - top, core.coreBottom - top, readRow, shape);
        std::copy(band.begin(), band.end(), mask.begin() + static_cast<std::ptrdiff_t>(core.coreTop * image.width));
    });
    return mask;
}

template <typename Codec>
void smoothBand(const ImageRows& image, const Band& band, SmoothingStrength strength, ImageMask mask) {
    if (mask != nullptr && std::all_of(mask + band.coreTop * image.width, mask + band.coreBottom * image.width,
                                       [](std::uint8_t weight) { return weight == 0; })) {
        return;  // no skin in the band: nothing would be written
    }
    // Channel by channel: a pass writes only its own channel, so the rows it has
    // not reached yet still hold the original samples of every channel.
    for (std::size_t channel = 0; channel < kChannels; ++channel) {
        smoothChannel<Codec>(image, band, channel, strength, mask);
    }
}

// False when a skin mask was asked for and is 0 everywhere.
template <typename Codec>
bool smoothRows(const ImageRows& image, std::size_t height, SmoothingStrength strength,
                const std::optional<SkinMaskShape>& skin, unsigned threadCount) {
    const std::vector<std::uint8_t> mask =
        skin ? imageSkinMask<Codec>(image, height, *skin, threadCount) : std::vector<std::uint8_t>{};
    if (skin && std::all_of(mask.begin(), mask.end(), [](std::uint8_t weight) { return weight == 0; })) {
        return false;
    }

    // A row's result depends on the rows within two radii (the window of the
    // window): that is how far a band reads beyond its own rows.
    const std::size_t reach = 2 * strength.radius;
    const std::size_t bandCount = bandCountFor(height, std::max<std::size_t>(32, 2 * reach), threadCount);
    std::vector<Band> bands;
    bands.reserve(bandCount);
    for (const RowSpan core : splitRows(height, bandCount)) {
        bands.push_back(makeBand(image, height, core.coreTop, core.coreBottom, reach));
    }
    onThreads(bands.size(), [&](std::size_t index) {
        smoothBand<Codec>(image, bands[index], strength, skin ? mask.data() : nullptr);
    });
    return true;
}

bool smoothBandsOf(const SegmentView& view, SmoothingStrength strength, const std::optional<SkinMaskShape>& skin,
                   unsigned threadCount) {
    const std::size_t width = view.header.width;
    const std::size_t height = view.header.height;
    if (width == 0 || height == 0) {
        return !skin;
    }
    const ImageRows image{view.image.data(), view.imageRowBytes, width, width * kChannels * view.bytesPerSample};

    switch (view.bytesPerSample) {
        case 1: return smoothRows<Sample8Codec>(image, height, strength, skin, threadCount);
        case 2: return smoothRows<Sample16Codec>(image, height, strength, skin, threadCount);
        default: return smoothRows<FloatSampleCodec>(image, height, strength, skin, threadCount);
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

bool smoothSkin(const SegmentView& view, SmoothingStrength strength, SkinMaskShape mask, unsigned threadCount) {
    return smoothBandsOf(view, strength, mask, threadCount);
}

}  // namespace kovira::app
