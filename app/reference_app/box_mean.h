// Streaming (2r+1)² mean over rows of a plane, windows truncated at the plane's
// edges: rows go in top to bottom and come out r rows later, so a plane of any
// height needs only 2r+1 rows of memory and O(1) work per sample.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace kovira::app {

class BoxMean {
public:
    BoxMean(std::size_t width, std::size_t rows, std::size_t radius);

    // Takes the next row; returns the mean of the row `radius` above it once that is complete.
    std::span<const float> push(std::span<const float> row);
    // After the last push: the means of the rows still owed, one per call, until empty.
    std::span<const float> drain();

private:
    std::span<const float> emit(std::size_t row);

    std::size_t width_;
    std::size_t rows_;
    std::size_t radius_;
    std::size_t pushed_ = 0;
    std::size_t emitted_ = 0;
    std::vector<float> ring_;       // 2r+1 rows of horizontal means
    std::vector<double> columns_;   // vertical running sums of the ring's live rows
    std::vector<float> output_;
};

// Two planes averaged over the same windows, row for row (a value and its square, say).
class PairedBoxMean {
public:
    PairedBoxMean(std::size_t width, std::size_t rows, std::size_t radius)
        : first_(width, rows, radius), second_(width, rows, radius) {}

    // Takes the next row of each plane; once the row `radius` above is complete, hands
    // `onMeans` its two means.
    template <typename OnMeans>
    void push(std::span<const float> first, std::span<const float> second, OnMeans&& onMeans) {
        const std::span<const float> meanFirst = first_.push(first);
        const std::span<const float> meanSecond = second_.push(second);
        if (!meanFirst.empty()) {
            onMeans(meanFirst, meanSecond);
        }
    }
    // After the last push: hands `onMeans` the means of every row still owed, in order.
    template <typename OnMeans>
    void drain(OnMeans&& onMeans) {
        for (auto meanFirst = first_.drain(); !meanFirst.empty(); meanFirst = first_.drain()) {
            onMeans(meanFirst, second_.drain());
        }
    }

private:
    BoxMean first_;
    BoxMean second_;
};

// Horizontal mean of `row` over windows of 2r+1 truncated at the row's ends.
void horizontalMean(std::span<const float> row, std::size_t radius, std::span<float> mean);

}  // namespace kovira::app
