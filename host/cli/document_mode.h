// The document modes the command-line host builds, and their host mode numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "hostapi/host_interface.h"

namespace kovira::host {

enum class DocumentMode { rgb, gray, cmyk, lab, hsb, hsl, duotone, indexed, bitmap, multichannel };

std::span<const DocumentMode> allDocumentModes();
std::optional<DocumentMode> parseDocumentMode(std::string_view name);
std::string_view documentModeName(DocumentMode mode);

// The host's imageMode for that mode at that depth; nullopt when the host has
// no such document (for example 32-bit CMYK).
std::optional<int16> hostImageMode(DocumentMode mode, int depth);

// The mode of a host imageMode the command-line host builds; nullopt for others.
std::optional<DocumentMode> documentModeForImageMode(int16 imageMode);

// The colour-space suite's space of the mode's samples; nullopt for the modes
// the suite has no space for (indexed, bitmap, multichannel).
std::optional<int16> suiteSpace(DocumentMode mode);

}  // namespace kovira::host
