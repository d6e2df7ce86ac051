// What one kovira-host run holds in memory for an image, and the most it may.
#include "host/cli/memory_budget.h"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <string>

#include "host/cli/cli_error.h"

namespace kovira::host {
namespace {

constexpr std::uint64_t kMegabyte = 1 << 20;
constexpr std::uint64_t kBudgetCeiling = std::uint64_t{4} << 30;

// a × b, or the largest value when it does not fit.
std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
}

}  // namespace

std::uint64_t neededBytes(const ImageFootprint& footprint) {
    const std::uint64_t documents = footprint.smartFilter ? 7 : 4;
    const std::uint64_t perPixel = 2 * footprint.fileSampleBytes + documents * footprint.documentPixelBytes +
                                   2 * footprint.exchangePixelBytes;
    const std::uint64_t pixels = saturatingProduct(footprint.pixels, perPixel);
    const std::uint64_t metadata = saturatingProduct(2, footprint.metadataBytes);
    return pixels > std::numeric_limits<std::uint64_t>::max() - metadata ? std::numeric_limits<std::uint64_t>::max()
                                                                          : pixels + metadata;
}

std::uint64_t memoryBudget() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return kBudgetCeiling;
    return std::min(kBudgetCeiling, saturatingProduct(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(pageSize)) / 2);
}

void requireWithinBudget(const ImageFootprint& footprint, std::uint64_t budget) {
    const std::uint64_t needed = neededBytes(footprint);
    if (needed > budget) {
        throw CliError("image too large for this host: needs " + std::to_string((needed + kMegabyte - 1) / kMegabyte) +
                       " MB");
    }
}

}  // namespace kovira::host
