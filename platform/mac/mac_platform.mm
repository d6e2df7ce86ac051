// CoreFoundation and AppKit behind the platform interface. Built with manual
// reference counting: every object made here is released here.
#include "platform/mac/mac_platform.h"

#import <AppKit/AppKit.h>
#include <CoreFoundation/CoreFoundation.h>
#include <dispatch/dispatch.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>
#include <utility>

#include "kovira/build_config.h"
#include "platform/app_bundle.h"
#include "platform/dialog_texts.h"
#include "platform/locate_app.h"
#include "platform/utf8_text.h"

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
    NSAlert* alert = [[NSAlert alloc] init];
    NSString* message = [NSString stringWithCString:utf8Bytes encoding:NSUTF8StringEncoding];
    if (message != nil) {
        [alert setMessageText:message];
    }
    [alert runModal];
    [alert release];
}

bool runOpenPanel(char (&buffer)[kPathBufferSize]) {
    @autoreleasepool {
        NSOpenPanel* panel = [NSOpenPanel openPanel];
        [panel setCanChooseFiles:YES];
        [panel setTitle:[NSString stringWithUTF8String:kChooserTitle]];
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
        [panel setAllowedFileTypes:[NSArray arrayWithObject:@"app"]];
#pragma clang diagnostic pop
        if ([panel runModal] != NSModalResponseOK) {
            return false;
        }
        // Not terminated at 1024 bytes or more; askAppPath terminates it.
        std::strncpy(buffer, [[panel URL] fileSystemRepresentation], sizeof buffer);
        return true;
    }
}

bool isWaitWindow(NSWindow* window) {
    return window != nil && [[window identifier] isEqualToString:kWaitWindowIdentifier];
}

// Runs on the main thread: ends the wait window's modal loop if it is the one running.
bool abortWaitWindow() {
    if (!isWaitWindow([NSApp modalWindow])) {
        return false;
    }
    [NSApp abortModal];
    return true;
}

}  // namespace

std::int32_t MacPlatform::validateAppBundle(const std::filesystem::path& bundlePath,
                                            std::filesystem::path& executablePath) {
    CFHolder<CFStringRef> text(CFStringCreateWithCStringNoCopy(kCFAllocatorDefault, bundlePath.c_str(),
                                                               CFStringGetSystemEncoding(), kCFAllocatorNull));
    if (!text) {
        return 0;
    }
    CFHolder<CFURLRef> url(CFURLCreateWithFileSystemPath(kCFAllocatorDefault, text.get(), kCFURLPOSIXPathStyle, true));
    text.reset();
    if (!url) {
        return 0;
    }
    // Declared before every URL below, so it is released last.
    const CFHolder<CFBundleRef> bundle(CFBundleCreate(kCFAllocatorDefault, url.get()));
    url.reset();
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
    const CFHolder<CFStringRef> identifier = makeString(kBundleIdentifier);
    // Not owned: the bundle belongs to the loader.
    const CFBundleRef bundle = identifier ? CFBundleGetBundleWithIdentifier(identifier.get()) : nullptr;
    if (bundle == nullptr) {
        showMessage(kPluginBundleNotFoundMessage);
        return {};
    }
    const CFHolder<CFURLRef> url(CFBundleCopyResourcesDirectoryURL(bundle));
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
    const char* bytes = shown.c_str();
    if ([NSThread isMainThread]) {
        runAlert(bytes);
        return;
    }
    // AppKit belongs to the main thread, which may sit in the wait window's
    // modal loop; that loop serves the main queue. Waiting for the dismissal
    // keeps the worker from reaching closeWaitWindow while the alert is up.
    dispatch_sync(dispatch_get_main_queue(), ^{
      runAlert(bytes);
    });
}

void MacPlatform::runWaitWindow() {
    NSWindow* window = [[NSWindow alloc] initWithContentRect:NSMakeRect(0, 0, 250, 50)
                                                   styleMask:NSWindowStyleMaskTitled
                                                     backing:NSBackingStoreBuffered
                                                       defer:NO];
    [window setReleasedWhenClosed:NO];
    [window setIdentifier:kWaitWindowIdentifier];
    [window setTitle:[NSString stringWithUTF8String:kWaitWindowTitle]];
    [window center];
    NSTextField* label = [[NSTextField labelWithString:[NSString stringWithUTF8String:kWaitWindowLabel]] retain];
    [label setFrameOrigin:NSMakePoint(20, 20)];
    [[window contentView] addSubview:label];
    [window makeKeyAndOrderFront:nil];
    [NSApp runModalForWindow:window];
    [window orderOut:nil];
    [label release];
    [window release];
}

void MacPlatform::closeWaitWindow() {
    const auto pollMicroseconds =
        static_cast<useconds_t>(std::chrono::microseconds(kWaitPollInterval).count());
    for (;;) {
        __block bool aborted = false;
        if ([NSThread isMainThread]) {
            aborted = abortWaitWindow();
        } else {
            // Asked on the main thread, where the modal state lives; the
            // wait window's loop serves the main queue once it runs.
            dispatch_sync(dispatch_get_main_queue(), ^{
              aborted = abortWaitWindow();
            });
        }
        if (aborted) {
            return;
        }
        usleep(pollMicroseconds);
    }
}

}  // namespace kovira
