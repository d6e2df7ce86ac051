// What the Start selector does: locate the app, read the image, run the
// session on a worker behind the wait window, write the result back.
#pragma once

#include "exchange/image_exchange.h"
#include "platform/app_location.h"
#include "hostapi/host_interface.h"

namespace kovira {

// Writes *result as the flow decides; returns true when the retouched image
// has been written back, so that the caller clears the requested rectangles.
// Main-thread failures leave as exceptions for PluginMain's handlers.
bool runStartFlow(FilterRecord* filterRecord, int16* result);

class RetouchSession;
class WaitStop;

// The worker thread's body: always stores a result and closes the wait window.
void retouchThreadMain(RetouchSession& session, const AppLocation& location, const WaitStop& stop, int16* result);

}  // namespace kovira
