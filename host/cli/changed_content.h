// The smart object's content as kovira-host changes it between re-renders of a smart filter.
#pragma once

#include "host/simulator/document.h"

namespace kovira::host {

// The content for re-render `rerender` (from 1): `input` mirrored left to
// right when it is odd, `input` itself when it is even.
Document changedContent(const Document& input, int rerender);

}  // namespace kovira::host
