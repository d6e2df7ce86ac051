// The retouch style in the host's scripting descriptor: read at the start of
// a session, recorded after a successful one.
#pragma once

#include <cstdint>

#include "hostapi/host_interface.h"

namespace kovira {

// The recorded RetouchStyle code as the host holds it, or 0. A style that is
// read is taken out of the descriptor.
std::uint32_t readParameters(FilterRecord* filterRecord);

// Records `style` as the descriptor's only entry. Without descriptor
// parameters or write procedures it writes a line on standard error instead.
void writeParameters(FilterRecord* filterRecord, unsigned int style);

}  // namespace kovira
