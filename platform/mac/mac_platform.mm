// CoreFoundation and AppKit behind the platform interface. Built with manual
// reference counting: every object made here is released here.
#include "platform/mac/mac_platform.h"

#import <AppKit/AppKit.h>
#import <UniformTypeIdentifiers/UniformTypeIdentifiers.h>
#include <CoreFoundation/CoreFoundation.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <utility>

#include "ipc/posix_child_process.h"
#include "kovira/build_config.h"
#include "platform/app_bundle.h"
#include "platform/dialog_texts.h"
#include "platform/locate_app.h"
#include "platform/module_bundle.h"
#include "platform/utf8_text.h"
#include "posix/module_path.h"

// The wait window: its "Stop waiting" button (and Esc), and Cmd-period, which
// AppKit sends as cancelOperation: when no view takes it, all end in stopWaiting:.
@interface KoviraWaitWindow : NSWindow {
@public
    // Set for as long as runWaitWindow runs; called on the main thread.
    const std::function<void()>* stopWaiting_;
}
- (void)stopWaiting:(id)sender;
@end

@implementation KoviraWaitWindow
- (void)stopWaiting:(id)sender {
    (void)sender;
    if (stopWaiting_ != nullptr && *stopWaiting_) {
        (*stopWaiting_)();
    }
}

- (void)cancelOperation:(id)sender {
    [self stopWaiting:sender];
}
@end

namespace kovira {

namespace {

// Owns one CoreFoundation object made by a Create or Copy call.
template <typename Ref>
class CFHolder {
public:
    explicit CFHolder(Ref ref = nullptr) noexcept : ref_(ref) {}
    CFHolder(const CFHolder&) = delete;
    CFHolder& operator=(const CFHolder&) = delete;
    ~CFHolder() { reset(); }

    Ref get() const noexcept { return ref_; }
    explicit operator bool() const noexcept { return ref_ != nullptr; }
    void reset() noexcept {
        if (ref_ != nullptr) {
            CFRelease(ref_);
            ref_ = nullptr;
        }
    }

private:
    Ref ref_;
};

CFHolder<CFStringRef> makeString(const char* text) {
    return CFHolder<CFStringRef>(CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8));
}

std::optional<std::filesystem::path> fileSystemPath(CFURLRef url) {
    char buffer[kPathBufferSize];
    if (url == nullptr ||
        !CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(buffer), sizeof buffer)) {
        return std::nullopt;
    }
    return std::filesystem::path(buffer);
}

// The bundle at a path, from the path's own bytes: the system encoding is not
// UTF-8 and fails any non-ASCII path.
CFHolder<CFBundleRef> openBundle(const std::filesystem::path& bundlePath) {
    const std::string& bytes = bundlePath.native();
    const CFHolder<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()), static_cast<CFIndex>(bytes.size()), true));
    return CFHolder<CFBundleRef>(url ? CFBundleCreate(kCFAllocatorDefault, url.get()) : nullptr);
}

std::optional<std::filesystem::path> resourcePath(CFBundleRef bundle, const char* name) {
    const CFHolder<CFStringRef> resourceName = makeString(name);
    if (!resourceName) {
        return std::nullopt;
    }
    const CFHolder<CFURLRef> url(CFBundleCopyResourceURL(bundle, resourceName.get(), nullptr, nullptr));
    return fileSystemPath(url.get());
}

// Known by this identifier, so closeWaitWindow never ends another modal loop.
NSString* const kWaitWindowIdentifier = @"com.kovira.plugin.wait-window";

void runAlert(const char* utf8Bytes) {
    if (NSApp == nil) {
        // No application to show an alert in: the text still reaches the log.
        std::cerr << utf8Bytes << std::endl;
        return;
    }
    NSAlert* alert = [[NSAlert alloc] init];
    NSString* message = [NSString stringWithCString:utf8Bytes encoding:NSUTF8StringEncoding];
    if (message != nil) {
        [alert setMessageText:message];
    }
    [alert runModal];
    [alert release];
}

bool runOpenPanel(char (&buffer)[kPathBufferSize]) {
    if (NSApp == nil) {
        // No application to show a panel in (a host always has one; a test
        // process has none): nothing is chosen, as when the user cancels.
        return false;
    }
    @autoreleasepool {
        NSOpenPanel* panel = [NSOpenPanel openPanel];
        [panel setCanChooseFiles:YES];
        NSString* title = [NSString stringWithUTF8String:kChooserTitle];
        [panel setTitle:title];
        // Open panels have shown no title since macOS 10.11; the message is what the user reads.
        [panel setMessage:title];
        // Application bundles, as the "app" extension alone once said.
        [panel setAllowedContentTypes:[NSArray arrayWithObject:UTTypeApplicationBundle]];
        if ([panel runModal] != NSModalResponseOK) {
            return false;
        }
        // A panel that gives no URL, or one without a file-system path, chose nothing.
        NSURL* url = [panel URL];
        const char* path = url != nil ? [url fileSystemRepresentation] : nullptr;
        if (path == nullptr) {
            return false;
        }
        // Not terminated at 1024 bytes or more; askAppPath terminates it.
        std::strncpy(buffer, path, sizeof buffer);
        return true;
    }
}

bool isWaitWindow(NSWindow* window) {
    return window != nil && [[window identifier] isEqualToString:kWaitWindowIdentifier];
}

// Runs on the main thread: ends the wait window's modal loop if it is the one running.
// abortModal takes effect when the loop next looks at its events; an event of
// our own makes it look at once, whatever mode the run loop is in.
void abortWaitWindow() {
    if (NSApp != nil && isWaitWindow([NSApp modalWindow])) {
        [NSApp abortModal];
        NSEvent* wake = [NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                           location:NSZeroPoint
                                      modifierFlags:0
                                          timestamp:0
                                       windowNumber:0
                                            context:nil
                                            subtype:0
                                              data1:0
                                              data2:0];
        [NSApp postEvent:wake atStart:YES];
    }
}

// The app is started by posix_spawn, not by LaunchServices: under the
// cooperative activation of macOS 14 and later it may come up behind the
// host's wait window. Once the system knows it, it is asked to the front.
constexpr CFTimeInterval kAppLookupInterval = 0.1;
constexpr int kAppLookups = 50;

struct AppActivation {
    const std::atomic<pid_t>* app;
    int lookupsLeft;
};

// A timer's callout on the main thread, in the wait window's modal loop: one
// look-up that never blocks; the timer ends once the app is found or after the last look-up.
void bringAppForward(CFRunLoopTimerRef timer, void* info) {
    auto* activation = static_cast<AppActivation*>(info);
    bool done = --activation->lookupsLeft <= 0;
    const pid_t pid = activation->app->load();
    if (pid > 0) {
        @autoreleasepool {
            NSRunningApplication* app = [NSRunningApplication runningApplicationWithProcessIdentifier:pid];
            if (app != nil) {
                if (@available(macOS 14.0, *)) {
                    // Activation is the app's to take: the host yields it, then asks for it.
                    [NSApp yieldActivationToApplication:app];
                    [app activateFromApplication:[NSRunningApplication currentApplication] options:0];
                } else {
                    [app activateWithOptions:NSApplicationActivateIgnoringOtherApps];
                }
                done = true;
            }
        }
    }
    if (done) {
        CFRunLoopTimerInvalidate(timer);
    }
}

}  // namespace

// The worker's hand-over reaches the main thread as a run-loop source of the
// wait window's, in the common modes, which modal loops include. The wait
// signals it only while the window's loop runs, and the source is invalidated
// before the Start returns: no callout into this module is left in the host's
// loop, which may run it after the host has unloaded the module.
MacPlatform::MacPlatform()
    : wait_([this] {
          CFRunLoopSourceSignal(static_cast<CFRunLoopSourceRef>(handOver_));
          CFRunLoopWakeUp(CFRunLoopGetMain());
      }) {}

std::unique_ptr<ChildProcess> MacPlatform::launchChild(const std::filesystem::path& appPath,
                                                       const SharedImageBuffer& segment,
                                                       const std::vector<std::string>& options,
                                                       std::int32_t appVersion) {
    std::unique_ptr<PosixChildProcess> child = startChild(appPath, segment, options, appVersion);
    startedApp_ = child->pid();
    return child;
}

void MacPlatform::beforeWorkerStart() {
    startedApp_ = 0;
}

std::int32_t MacPlatform::validateAppBundle(const std::filesystem::path& bundlePath,
                                            std::filesystem::path& executablePath) {
    // Declared before every URL below, so it is released last.
    const CFHolder<CFBundleRef> bundle = openBundle(bundlePath);
    if (!bundle) {
        return 0;
    }
    AppBundlePaths found;
    found.markerResource = resourcePath(bundle.get(), kAppMarkerResource);
    {
        const CFHolder<CFURLRef> executable(CFBundleCopyExecutableURL(bundle.get()));
        found.executable = fileSystemPath(executable.get());
    }
    found.versionResource = resourcePath(bundle.get(), kVersionResource);
    return appVersionOfBundle(found, executablePath);
}

std::filesystem::path MacPlatform::askAppPath() {
    char buffer[kPathBufferSize];
    if (!runOpenPanel(buffer)) {
        return kCancelMarker;
    }
    buffer[sizeof buffer - 1] = '\0';
    return std::filesystem::path(buffer);
}

std::filesystem::path MacPlatform::resourcesDir() {
    // The bundle this code was loaded from, not one found by identifier: two
    // loaded copies share the identifier, and a module loaded without
    // CFBundle is known by none.
    const std::optional<std::filesystem::path> module = thisModulePath();
    const std::optional<std::filesystem::path> bundlePath = module ? bundleOfModuleFile(*module) : std::nullopt;
    const CFHolder<CFBundleRef> bundle = bundlePath ? openBundle(*bundlePath) : CFHolder<CFBundleRef>();
    if (!bundle) {
        showMessage(kPluginBundleNotFoundMessage);
        return {};
    }
    const CFHolder<CFURLRef> url(CFBundleCopyResourcesDirectoryURL(bundle.get()));
    const std::optional<std::filesystem::path> resources = fileSystemPath(url.get());
    if (!resources) {
        showMessage(kUrlConversionFailedMessage);
        return {};
    }
    std::cerr << kFoundResourcesPrefix << resources->native() << std::endl;
    return *resources;
}

void MacPlatform::showMessage(const std::string& text) {
    const std::string shown = toValidUtf8(text);
    if ([NSThread isMainThread]) {
        runAlert(shown.c_str());
        return;
    }
    // AppKit belongs to the main thread, which sits in the wait window while
    // the worker runs. Waiting for the dismissal keeps the worker from ending
    // the wait while the alert is up.
    wait_.runOnWaitingThread([&shown] { runAlert(shown.c_str()); });
}

void MacPlatform::runWaitWindow(const std::function<void()>& stopWaiting) {
    if (NSApp == nil) {
        // No application to show a window in or run a modal loop: the wait is the condition variable alone.
        wait_.wait({});
        return;
    }
    KoviraWaitWindow* window = [[KoviraWaitWindow alloc] initWithContentRect:NSMakeRect(0, 0, 280, 90)
                                                                   styleMask:NSWindowStyleMaskTitled
                                                                     backing:NSBackingStoreBuffered
                                                                       defer:NO];
    window->stopWaiting_ = &stopWaiting;
    [window setReleasedWhenClosed:NO];
    [window setIdentifier:kWaitWindowIdentifier];
    [window setTitle:[NSString stringWithUTF8String:kWaitWindowTitle]];
    [window center];
    NSTextField* label = [[NSTextField labelWithString:[NSString stringWithUTF8String:kWaitWindowLabel]] retain];
    [label setFrameOrigin:NSMakePoint(20, 54)];
    [[window contentView] addSubview:label];
    // Esc is the button's; Cmd-period reaches the window's cancelOperation:.
    NSButton* button = [[NSButton buttonWithTitle:[NSString stringWithUTF8String:kStopWaitingButton]
                                           target:window
                                           action:@selector(stopWaiting:)] retain];
    [button setKeyEquivalent:@"\e"];
    [button setFrameOrigin:NSMakePoint(150, 12)];
    [[window contentView] addSubview:button];
    [window makeKeyAndOrderFront:nil];

    CFRunLoopRef mainLoop = CFRunLoopGetMain();
    CFRunLoopSourceContext handOverContext{};
    handOverContext.info = this;
    handOverContext.perform = [](void* info) {
        if (static_cast<MacPlatform*>(info)->wait_.serve()) {
            abortWaitWindow();
        }
    };
    const CFHolder<CFRunLoopSourceRef> handOver(CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &handOverContext));
    AppActivation activation{&startedApp_, kAppLookups};
    CFRunLoopTimerContext activationContext{};
    activationContext.info = &activation;
    const CFHolder<CFRunLoopTimerRef> activationTimer(
        CFRunLoopTimerCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + kAppLookupInterval,
                             kAppLookupInterval, 0, 0, bringAppForward, &activationContext));
    if (activationTimer) {
        CFRunLoopAddTimer(mainLoop, activationTimer.get(), kCFRunLoopCommonModes);
    }
    if (handOver) {
        CFRunLoopAddSource(mainLoop, handOver.get(), kCFRunLoopCommonModes);
        handOver_ = handOver.get();
        // The loop may end for reasons of its own (another stopModal or
        // abortModal, an exception); the worker still uses this Start's objects.
        wait_.wait([window] {
            @try {
                [NSApp runModalForWindow:window];
            } @catch (NSException* exception) {
                const char* reason = [[exception reason] UTF8String];
                std::cerr << "Wait window: " << (reason != nullptr ? reason : "exception") << std::endl;
            }
        });
        handOver_ = nullptr;
        CFRunLoopSourceInvalidate(handOver.get());
    } else {
        // Nothing could wake the window's loop: the wait is the condition variable alone.
        wait_.wait({});
    }
    if (activationTimer) {
        CFRunLoopTimerInvalidate(activationTimer.get());
    }
    window->stopWaiting_ = nullptr;
    [window orderOut:nil];
    [button release];
    [label release];
    [window release];
}

void MacPlatform::closeWaitWindow() {
    // Safe on any thread: it only marks the worker finished and wakes the main run loop.
    wait_.finish();
}

}  // namespace kovira
