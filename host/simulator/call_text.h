// Readable texts of the values the host's procedures are called with, for the call log.
#pragma once

#include <cstdint>
#include <string>

#include "hostapi/host_interface.h"

namespace kovira::host {

std::string rectText(const VRect& rect);       // "(top, left, bottom, right)"
std::string pointerText(const void* pointer);  // as %p prints it
std::string fourCharText(std::uint32_t code);  // "'styL'", unprintable bytes as '?'

}  // namespace kovira::host
