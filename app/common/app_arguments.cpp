// Parses the app's command line exactly as the plug-in builds it.
#include "app/common/app_arguments.h"

#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "posix/decimal.h"
#include "protocol/app_style.h"
#include "protocol/command_line_words.h"

namespace kovira::app {
namespace {

int parseDescriptor(std::string_view text, std::string_view what) {
    const std::optional<int> descriptor = parseDecimal<int>(text);
    if (!descriptor) {
        throw std::invalid_argument("Invalid " + std::string(what) + ": \"" + std::string(text) + "\"");
    }
    return *descriptor;
}

void parseSegmentAddress(std::string_view text, AppArguments& result) {
    if (!text.starts_with(kSegmentScheme)) {
        throw std::invalid_argument("Expected shm://<descriptor>:<size> as the first argument, got \"" +
                                    std::string(text) + "\"");
    }
    const std::string_view handle = text.substr(kSegmentScheme.size());
    const std::size_t colon = handle.find(':');
    if (colon == std::string_view::npos) {
        throw std::invalid_argument("Segment address without a size: \"" + std::string(text) + "\"");
    }
    result.segmentDescriptor = parseDescriptor(handle.substr(0, colon), "segment descriptor");
    const std::string_view size = handle.substr(colon + 1);
    const std::optional<std::uint64_t> bytes = parseDecimal<std::uint64_t>(size);
    if (!bytes || *bytes == 0 || *bytes > std::numeric_limits<std::size_t>::max()) {
        throw std::invalid_argument("Invalid segment size: \"" + std::string(size) + "\"");
    }
    result.segmentSize = *bytes;
}

Style parseStyle(std::string_view word) {
    if (word == kNaturalStyle.word) {
        return Style::Natural;
    }
    if (word == kFashionStyle.word) {
        return Style::Fashion;
    }
    throw std::invalid_argument("Unknown retouch style: \"" + std::string(word) + "\"");
}

}  // namespace

AppArguments parseAppArguments(std::span<const std::string> arguments) {
    if (arguments.empty()) {
        throw std::invalid_argument("Missing segment address (shm://<descriptor>:<size>)");
    }
    AppArguments result;
    parseSegmentAddress(arguments[0], result);

    std::size_t next = 1;
    if (next < arguments.size() && arguments[next] == kSilentOption) {
        if (next + 1 >= arguments.size()) {
            throw std::invalid_argument("Missing style after --silent");
        }
        result.silentStyle = parseStyle(arguments[next + 1]);
        next += 2;
    }
    if (next < arguments.size() && arguments[next] == kOutFdOption) {
        if (next + 1 >= arguments.size()) {
            throw std::invalid_argument("Missing descriptor after --outfd");
        }
        result.statusDescriptor = parseDescriptor(arguments[next + 1], "status descriptor");
        next += 2;
    }
    if (next < arguments.size()) {
        throw std::invalid_argument("Unexpected argument: \"" + arguments[next] + "\"");
    }
    return result;
}

}  // namespace kovira::app
