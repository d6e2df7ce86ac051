// The host's colour conversions, done for real: what the colour-space suite
// computes for plug-ins, and what builds and reads documents in other modes.
#pragma once

#include "hostapi/host_interface.h"

namespace kovira::host {

// In place, components placed as the suite places them (0RGB, CMYK, 0LAB, 0HSB,
// 0HSL, 000Gray); 16-bit working colours use the host's 0..32768 range.
void convertColors(int16 inputSpace, int16 outputSpace, Color8* colors, int count);
void convertColors(int16 inputSpace, int16 outputSpace, Color16* colors, int count);

}  // namespace kovira::host
