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

// Horizontal mean of `row` over windows of 2r+1 truncated at the row's ends.
void horizontalMean(std::span<const float> row, std::size_t radius, std::span<float> mean);

}  // namespace kovira::app
