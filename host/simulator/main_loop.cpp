#include "host/simulator/main_loop.h"

#if defined(__APPLE__)
#include <CoreFoundation/CoreFoundation.h>
#endif

namespace kovira::host {

#if defined(__APPLE__)

void runMainLoop(std::chrono::milliseconds duration) {
    const CFTimeInterval seconds = std::chrono::duration<double>(duration).count();
    // A mode with nothing in it returns at once: a timer that never fires keeps it running.
    CFRunLoopTimerRef keepRunning = CFRunLoopTimerCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + 2 * seconds,
                                                         0, 0, 0, [](CFRunLoopTimerRef, void*) {}, nullptr);
    CFRunLoopAddTimer(CFRunLoopGetMain(), keepRunning, kCFRunLoopDefaultMode);
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::chrono::duration<double> left = deadline - std::chrono::steady_clock::now();
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, left.count(), false);
    }
    CFRunLoopTimerInvalidate(keepRunning);
    CFRelease(keepRunning);
}

#else

void runMainLoop(std::chrono::milliseconds /*duration*/) {}

#endif

}  // namespace kovira::host
