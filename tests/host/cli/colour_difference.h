// How far apart the colours of two images of one size are.
#pragma once

#include <algorithm>
#include <cmath>

#include "host/cli/raster_image.h"

namespace kovira::test {

// The largest difference of a colour band between the two images; a gray image's
// one band stands for each band of a colour one.
inline double largestColourDifference(const host::RasterImage& expected, const host::RasterImage& actual) {
    double difference = 0;
    for (int y = 0; y < expected.height; ++y) {
        for (int x = 0; x < expected.width; ++x) {
            for (int band = 0; band < expected.colorBands; ++band) {
                const int actualBand = std::min(band, actual.colorBands - 1);
                difference =
                    std::max(difference, std::abs(double(expected.at(x, y, band)) - actual.at(x, y, actualBand)));
            }
        }
    }
    return difference;
}

}  // namespace kovira::test
