// parseAppArguments over arbitrary command lines (arguments split at zero
// bytes): it either refuses with std::invalid_argument or gives sound values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/common/app_arguments.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.emplace_back();
        } else {
            arguments.back() += static_cast<char>(data[i]);
        }
    }
    try {
        const kovira::app::AppArguments parsed = kovira::app::parseAppArguments(arguments);
        if (parsed.segmentDescriptor < 0 || (parsed.statusDescriptor && *parsed.statusDescriptor < 0)) {
            std::abort();
        }
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
