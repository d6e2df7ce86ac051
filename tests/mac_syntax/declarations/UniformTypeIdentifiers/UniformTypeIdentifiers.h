// The uniform type the open panel filters on (macOS 11 and later), declared
// from Apple's documentation; GNUstep's AppKit predates it.
#pragma once

#import <AppKit/AppKit.h>

@interface UTType : NSObject
@end

extern UTType* const UTTypeApplicationBundle;

@interface NSSavePanel (KoviraContentTypes)
- (void)setAllowedContentTypes:(NSArray*)allowedContentTypes;
@end
