// The PiPL of a classic resource file, read as the host reads the property list.
#pragma once

#include <cstdint>
#include <span>

#include "host/simulator/pipl.h"
#include "host/simulator/resource_file_reader.h"

namespace kovira::host {

// The one PiPL resource of the file, and whether the aete resource that its
// terminology property names is there. Throws PiplError naming the bad field.
Pipl readPiplResource(const ResourceFile& resources);

// The PiPL property list itself.
Pipl parsePiplProperties(std::span<const std::uint8_t> bytes);

}  // namespace kovira::host
