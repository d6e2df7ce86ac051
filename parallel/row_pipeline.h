// Rows worked in two stages at once: the calling thread runs the first stage
// of each row (it may have to, when that stage calls the host) while one
// helper thread runs the second stage of the row before.
#pragma once

#include <cstddef>
#include <functional>

namespace kovira {

// Each row's slot, 0 or 1: a row's slot is used again only once the row two
// before it has passed both stages.
inline constexpr unsigned kPipelineSlots = 2;

// Calls produce(row, slot) for rows 0, 1, ... in order on the calling thread,
// and consume(row, slot) for each produced row, in order, on one helper
// thread; slot is row % kPipelineSlots. produce returns false to stop: the
// rows produced before it are still consumed, that one and later ones are
// not. Returns when every produced row has been consumed. Where no thread can
// be started, each row is consumed on the calling thread right after it is
// produced. Neither function may throw.
void pipelineRows(std::size_t rowCount, const std::function<bool(std::size_t row, unsigned slot)>& produce,
                  const std::function<void(std::size_t row, unsigned slot)>& consume) noexcept;

}  // namespace kovira
