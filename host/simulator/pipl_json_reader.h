// A bundle's PiPLs.json, read for the same fields as the PiPL resource.
#pragma once

#include <string_view>

#include "host/simulator/pipl.h"

namespace kovira::host {

// The one entry of the PiPLs array. Keys the host does not know are passed
// over, as the host passes them over; a known key of the wrong type or value,
// or JSON that does not parse, throws PiplError.
Pipl readPiplJson(std::string_view text);

}  // namespace kovira::host
