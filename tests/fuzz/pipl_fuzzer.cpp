// The host simulator's readers of a bundle's description over arbitrary
// bytes: the resource file and its PiPL, PiPLs.json, and the enable
// expression. Each must return or throw its own error, never read past the end.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "host/simulator/big_endian_reader.h"
#include "host/simulator/enable_expression.h"
#include "host/simulator/pipl_json_reader.h"
#include "host/simulator/pipl_resource_reader.h"
#include "host/simulator/resource_file_reader.h"
#include "hostapi/host_interface.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kovira::host;
    const std::span<const std::uint8_t> bytes(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        readPiplResource(ResourceFile(bytes));
    } catch (const PiplError&) {
    }
    try {
        parsePiplProperties(bytes);
    } catch (const PiplError&) {
    }
    try {
        readPiplJson(text);
    } catch (const PiplError&) {
    }
    try {
        evaluateEnableExpression(text, ImageState{plugInModeRGBColor, 8});
    } catch (const EnableExpressionError&) {
    }
    return 0;
}
