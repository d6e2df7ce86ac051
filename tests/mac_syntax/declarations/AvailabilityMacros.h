// Included by GoogleTest's headers on Apple; they use none of its macros beyond
// the deployment target's, which is the build's (macOS 11).
#pragma once

#define MAC_OS_X_VERSION_MIN_REQUIRED 110000
