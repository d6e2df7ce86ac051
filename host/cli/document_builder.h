// Images turned into host documents of any mode and depth, and back, with the
// simulated host's colour management.
#pragma once

#include "host/simulator/document.h"
#include "host/cli/document_mode.h"
#include "host/cli/raster_image.h"

namespace kovira::host {

// The image as a document of that mode and depth; with transparency the
// document gets one extra plane from the image's alpha (opaque without one).
// Throws CliError when the host has no document of that mode at that depth.
Document buildDocument(const RasterImage& image, DocumentMode mode, int depth, bool transparency);

// The document as a file holds it: one gray band for gray documents, RGB for
// every other mode, at the document's depth, with alpha from its transparency plane.
RasterImage documentImage(const Document& document);

}  // namespace kovira::host
