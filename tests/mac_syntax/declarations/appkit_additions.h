// AppKit and Foundation methods the macOS layer uses that GNUstep's headers
// lack (newer than GNUstep's API level), declared from Apple's documentation.
// Included ahead of every source the syntax check compiles.
#pragma once

#ifdef __OBJC__
#import <AppKit/AppKit.h>

@interface NSURL (KoviraAppleAdditions)
- (const char*)fileSystemRepresentation;  // macOS 10.9
@end

@interface NSWindow (KoviraAppleAdditions)
- (NSString*)identifier;  // NSUserInterfaceItemIdentification, macOS 10.7
- (void)setIdentifier:(NSString*)identifier;
@end

@interface NSButton (KoviraAppleAdditions)
+ (instancetype)buttonWithTitle:(NSString*)title target:(id)target action:(SEL)action;  // macOS 10.12
@end

// macOS 10.12's name of the application-defined event type.
enum : NSUInteger { NSEventTypeApplicationDefined = NSApplicationDefined };

@interface NSTextField (KoviraAppleAdditions)
+ (instancetype)labelWithString:(NSString*)stringValue;  // macOS 10.12
@end

@interface NSApplication (KoviraAppleAdditions)
- (void)yieldActivationToApplication:(NSRunningApplication*)application;  // macOS 14
@end

@interface NSRunningApplication (KoviraAppleAdditions)
- (BOOL)activateFromApplication:(NSRunningApplication*)application
                        options:(NSApplicationActivationOptions)options;  // macOS 14
@end
#endif
