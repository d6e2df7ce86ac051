// The command line the plug-in gives the app, parsed and checked.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kovira::app {

enum class Style { Natural, Fashion };

struct AppArguments {
    int segmentDescriptor = -1;          // from "shm://<fd>:<size>"
    std::uint64_t segmentSize = 0;
    std::optional<Style> silentStyle;    // "--silent" "natural" | "fashion"
    std::optional<int> statusDescriptor; // "--outfd" <fd>; standard output otherwise
};

// `arguments` excludes the program name. Throws std::invalid_argument with a
// one-line message for anything the plug-in would never send.
AppArguments parseAppArguments(std::span<const std::string> arguments);

}  // namespace kovira::app
