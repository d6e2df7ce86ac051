// Streaming box mean with running sums.
#include "app/reference_app/box_mean.h"

#include <algorithm>
#include <cassert>

namespace kovira::app {

void horizontalMean(std::span<const float> row, std::size_t radius, std::span<float> mean) {
    const std::size_t width = row.size();
    double sum = 0;
    const std::size_t firstEnd = std::min(radius, width - 1);
    for (std::size_t x = 0; x <= firstEnd && x < width; ++x) {
        sum += row[x];
    }
    for (std::size_t x = 0; x < width; ++x) {
        const std::size_t left = x > radius ? x - radius : 0;
        const std::size_t right = std::min(x + radius, width - 1);
        mean[x] = static_cast<float>(sum / static_cast<double>(right - left + 1));
        if (x + radius + 1 < width) {
            sum += row[x + radius + 1];
        }
        if (x >= radius) {
            sum -= row[x - radius];
        }
    }
}

BoxMean::BoxMean(std::size_t width, std::size_t rows, std::size_t radius)
    : width_(width),
      rows_(rows),
      radius_(radius),
      ring_((2 * radius + 1) * width),
      columns_(width, 0.0),
      output_(width) {}

std::span<const float> BoxMean::push(std::span<const float> row) {
    assert(row.size() == width_ && pushed_ < rows_);
    const std::size_t slots = 2 * radius_ + 1;
    float* slot = ring_.data() + (pushed_ % slots) * width_;
    if (pushed_ >= slots) {
        // The row leaving the window shares the slot of the row arriving.
        for (std::size_t x = 0; x < width_; ++x) {
            columns_[x] -= slot[x];
        }
    }
    horizontalMean(row, radius_, {slot, width_});
    for (std::size_t x = 0; x < width_; ++x) {
        columns_[x] += slot[x];
    }
    ++pushed_;
    if (pushed_ > radius_) {
        return emit(pushed_ - 1 - radius_);
    }
    return {};
}

std::span<const float> BoxMean::drain() {
    assert(pushed_ == rows_);
    if (emitted_ >= rows_) {
        return {};
    }
    const std::size_t row = emitted_;
    if (row > radius_) {
        const std::size_t slots = 2 * radius_ + 1;
        const float* leaving = ring_.data() + ((row - radius_ - 1) % slots) * width_;
        for (std::size_t x = 0; x < width_; ++x) {
            columns_[x] -= leaving[x];
        }
    }
    return emit(row);
}

std::span<const float> BoxMean::emit(std::size_t row) {
    const std::size_t top = row > radius_ ? row - radius_ : 0;
    const std::size_t bottom = std::min(row + radius_, rows_ - 1);
    const double count = static_cast<double>(bottom - top + 1);
    for (std::size_t x = 0; x < width_; ++x) {
        output_[x] = static_cast<float>(columns_[x] / count);
    }
    emitted_ = row + 1;
    return output_;
}

}  // namespace kovira::app
