#pragma once
// Core Graphics as the platform layer uses it: geometry, the window list,
// window images and bitmap contexts, displays, screen-capture access and
// keyboard event taps.

#include <cstdint>

#include "macos_sys/core_foundation.hpp"

namespace sys {

using CGFloat = double;
struct CGPoint {
    CGFloat x;
    CGFloat y;
};
struct CGSize {
    CGFloat width;
    CGFloat height;
};
struct CGRect {
    CGPoint origin;
    CGSize size;
};
// The null rectangle: for window images it means "the window's own bounds".
extern const CGRect CGRectNull;
bool CGRectIsNull(CGRect rect);
bool CGRectMakeWithDictionaryRepresentation(CFDictionaryRef dict, CGRect* rect);

using CGWindowID = uint32_t;
inline constexpr CGWindowID kCGNullWindowID = 0;
using CGDirectDisplayID = uint32_t;

using CGWindowListOption = uint32_t;
inline constexpr CGWindowListOption kCGWindowListOptionAll = 0;
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenOnly = 1;
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenAboveWindow = 2;
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenBelowWindow = 4;
inline constexpr CGWindowListOption kCGWindowListOptionIncludingWindow = 8;
inline constexpr CGWindowListOption kCGWindowListExcludeDesktopElements = 16;

using CGWindowImageOption = uint32_t;
inline constexpr CGWindowImageOption kCGWindowImageDefault = 0;
inline constexpr CGWindowImageOption kCGWindowImageBoundsIgnoreFraming = 1;
inline constexpr CGWindowImageOption kCGWindowImageShouldBeOpaque = 2;
inline constexpr CGWindowImageOption kCGWindowImageOnlyShadows = 4;
inline constexpr CGWindowImageOption kCGWindowImageBestResolution = 8;
inline constexpr CGWindowImageOption kCGWindowImageNominalResolution = 16;

// Window description dictionaries, keyed by these strings.
extern const CFStringRef kCGWindowNumber;     // number
extern const CFStringRef kCGWindowLayer;      // number
extern const CFStringRef kCGWindowBounds;     // dictionary X, Y, Width, Height
extern const CFStringRef kCGWindowOwnerPID;   // number
extern const CFStringRef kCGWindowOwnerName;  // string, may be absent
extern const CFStringRef kCGWindowName;       // string, absent without Screen Recording
extern const CFStringRef kCGWindowIsOnscreen; // boolean
extern const CFStringRef kCGWindowAlpha;      // number
CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relative_to_window);

// ---- images (8-bit RGBA, alpha premultiplied, last) ----
using CGImageRef = const struct CGImageOpaque*;
using CGDataProviderRef = const struct CGDataProviderOpaque*;
using CGColorSpaceRef = const struct CGColorSpaceOpaque*;
using CGContextRef = struct CGContextOpaque*;
CFTypeID CGImageGetTypeID();

// Null without the Screen Recording permission or when no window matches.
CGImageRef CGWindowListCreateImage(CGRect screen_bounds, CGWindowListOption list_option, CGWindowID window_id,
                                   CGWindowImageOption image_option);
size_t CGImageGetWidth(CGImageRef image);
size_t CGImageGetHeight(CGImageRef image);
size_t CGImageGetBitsPerComponent(CGImageRef image);
size_t CGImageGetBytesPerRow(CGImageRef image);
CGDataProviderRef CGImageGetDataProvider(CGImageRef image);
// The pixel bytes, row after row; null when the image has none to give.
CFDataRef CGDataProviderCopyData(CGDataProviderRef provider);
void CGImageRelease(CGImageRef image);

using CGBitmapInfo = uint32_t;
inline constexpr CGBitmapInfo kCGImageAlphaPremultipliedLast = 1;
CGColorSpaceRef CGColorSpaceCreateDeviceRGB();
void CGColorSpaceRelease(CGColorSpaceRef space);
// `data` must be null (the context owns its pixels); bytes_per_row 0 lets the
// system choose.
CGContextRef CGBitmapContextCreate(void* data, size_t width, size_t height, size_t bits_per_component,
                                   size_t bytes_per_row, CGColorSpaceRef space, CGBitmapInfo bitmap_info);
void CGContextDrawImage(CGContextRef context, CGRect rect, CGImageRef image);
CGImageRef CGBitmapContextCreateImage(CGContextRef context);
void CGContextRelease(CGContextRef context);

// ---- displays ----
CGDirectDisplayID CGMainDisplayID();
CFUUIDRef CGDisplayCreateUUIDFromDisplayID(CGDirectDisplayID display);
CGRect CGDisplayBounds(CGDirectDisplayID display);

// ---- Screen Recording permission ----
bool CGPreflightScreenCaptureAccess();
bool CGRequestScreenCaptureAccess();

// ---- keyboard events and event taps ----
using CGEventRef = struct CGEventOpaque*;
using CGEventTapProxy = struct CGEventTapProxyOpaque*;
using CGEventSourceRef = struct CGEventSourceOpaque*;
using CGKeyCode = uint16_t;

using CGEventType = uint32_t;
inline constexpr CGEventType kCGEventNull = 0;
inline constexpr CGEventType kCGEventKeyDown = 10;
inline constexpr CGEventType kCGEventKeyUp = 11;
inline constexpr CGEventType kCGEventFlagsChanged = 12;
inline constexpr CGEventType kCGEventTapDisabledByTimeout = 0xFFFFFFFE;
inline constexpr CGEventType kCGEventTapDisabledByUserInput = 0xFFFFFFFF;

using CGEventMask = uint64_t;
inline constexpr CGEventMask CGEventMaskBit(CGEventType type) { return CGEventMask{1} << (type % 64); }

using CGEventFlags = uint64_t;
inline constexpr CGEventFlags kCGEventFlagMaskAlphaShift = 0x10000;
inline constexpr CGEventFlags kCGEventFlagMaskShift = 0x20000;
inline constexpr CGEventFlags kCGEventFlagMaskControl = 0x40000;
inline constexpr CGEventFlags kCGEventFlagMaskAlternate = 0x80000;
inline constexpr CGEventFlags kCGEventFlagMaskCommand = 0x100000;
inline constexpr CGEventFlags kCGEventFlagMaskNumericPad = 0x200000;
inline constexpr CGEventFlags kCGEventFlagMaskSecondaryFn = 0x800000;

using CGEventField = uint32_t;
inline constexpr CGEventField kCGKeyboardEventAutorepeat = 8;
inline constexpr CGEventField kCGKeyboardEventKeycode = 9;
inline constexpr CGEventField kCGKeyboardEventKeyboardType = 10;

using CGEventTapLocation = uint32_t;
inline constexpr CGEventTapLocation kCGHIDEventTap = 0;
inline constexpr CGEventTapLocation kCGSessionEventTap = 1;
inline constexpr CGEventTapLocation kCGAnnotatedSessionEventTap = 2;
using CGEventTapPlacement = uint32_t;
inline constexpr CGEventTapPlacement kCGHeadInsertEventTap = 0;
inline constexpr CGEventTapPlacement kCGTailAppendEventTap = 1;
using CGEventTapOptions = uint32_t;
inline constexpr CGEventTapOptions kCGEventTapOptionDefault = 0;
inline constexpr CGEventTapOptions kCGEventTapOptionListenOnly = 1;

// Return the event to let it pass, or null to swallow it.
using CGEventTapCallBack = CGEventRef (*)(CGEventTapProxy proxy, CGEventType type, CGEventRef event, void* user_info);
// Null when the system refuses the tap (Accessibility or Input Monitoring missing).
CFMachPortRef CGEventTapCreate(CGEventTapLocation tap, CGEventTapPlacement place, CGEventTapOptions options,
                               CGEventMask events_of_interest, CGEventTapCallBack callback, void* user_info);
void CGEventTapEnable(CFMachPortRef tap, bool enable);
bool CGEventTapIsEnabled(CFMachPortRef tap);

CGEventType CGEventGetType(CGEventRef event);
CGEventFlags CGEventGetFlags(CGEventRef event);
void CGEventSetFlags(CGEventRef event, CGEventFlags flags);
int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field);
// The characters the key types under the current keyboard layout.
void CGEventKeyboardGetUnicodeString(CGEventRef event, UniCharCount max_len, UniCharCount* actual_len,
                                     UniChar* buffer);
CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode key, bool key_down);
// Sends the event through the taps at `tap` and on to the focused application.
void CGEventPost(CGEventTapLocation tap, CGEventRef event);

}  // namespace sys
