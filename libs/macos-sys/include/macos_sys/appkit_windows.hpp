#pragma once
// The parts of AppKit the program uses on its own windows: the NSWindow
// behind a native view, its class, collection behaviour, level, style and
// order; content views and the frosted NSVisualEffectView; the screens, the
// mouse location, the application object; and the Objective-C runtime calls
// that make a window class at run time.
//
// Coordinates are AppKit's: the origin at the bottom left of the main
// screen (the first of NSScreen_screens), y growing upwards.
//
// Main thread only, as on a Mac. Windows and their content views belong to
// the window system and are never released by the program; a view made with
// an "init" function is owned until it is handed to a superview.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "macos_sys/appkit.hpp"
#include "macos_sys/core_graphics.hpp"

namespace sys {

using NSViewRef = const struct NSViewOpaque*;
using NSWindowRef = const struct NSWindowOpaque*;
using NSEventRef = const struct NSEventOpaque*;

// ---- Objective-C classes made at run time ----
using Class = const struct objc_class_opaque*;
using Protocol = const struct objc_protocol_opaque*;

// Null when no class has that name.
Class objc_getClass(const char* name);
// Null when a class of that name exists already.
Class objc_allocateClassPair(Class superclass, const char* name, std::size_t extra_bytes);
void objc_registerClassPair(Class cls);
Protocol objc_getProtocol(const char* name);
bool class_addProtocol(Class cls, Protocol protocol);
const char* class_getName(Class cls);
Class class_getSuperclass(Class cls);
Class object_getClass(const void* object);
// Returns the previous class.
Class object_setClass(const void* object, Class cls);

// The two method shapes the program gives its window class.
using BOOLWindowMethod = std::function<bool(NSWindowRef self)>;
using EventWindowMethod = std::function<void(NSWindowRef self, NSEventRef event)>;
// False when the class already has a method for the selector.
bool class_addMethod(Class cls, const char* selector, BOOLWindowMethod imp);
bool class_addMethod(Class cls, const char* selector, EventWindowMethod imp);
// [super sendEvent:event] from a method of `cls`: the superclass's own sendEvent:.
void NSWindow_sendEventToSuperclassOf(Class cls, NSWindowRef window, NSEventRef event);

// ---- NSView ----
// The view's window; null when it has none. A native view handle of the
// shell's window (its platform window id) is a view too.
NSWindowRef NSView_window(NSViewRef view);
CGRect NSView_bounds(NSViewRef view);
// Front to back as AppKit lists them: the first is the bottom-most.
std::vector<NSViewRef> NSView_subviews(NSViewRef view);
using NSWindowOrderingMode = int64_t;
inline constexpr NSWindowOrderingMode NSWindowBelow = -1;
inline constexpr NSWindowOrderingMode NSWindowAbove = 1;
// Retains `subview`; null `relative_to` means all other subviews.
void NSView_addSubview_positioned_relativeTo(NSViewRef view, NSViewRef subview, NSWindowOrderingMode place,
                                             NSViewRef relative_to);
// Releases the superview's reference.
void NSView_removeFromSuperview(NSViewRef view);
// [object release]
void NSObject_release(const void* object);
using NSAutoresizingMaskOptions = uint64_t;
void NSView_setAutoresizingMask(NSViewRef view, NSAutoresizingMaskOptions mask);
// view.wantsLayer = YES; view.layer.cornerRadius = radius
void NSView_setLayerCornerRadius(NSViewRef view, double radius);

// ---- NSVisualEffectView ----
using NSVisualEffectMaterial = int64_t;
using NSVisualEffectBlendingMode = int64_t;
using NSVisualEffectState = int64_t;
NSViewRef NSVisualEffectView_initWithFrame(CGRect frame);  // owned
void NSVisualEffectView_setMaterial(NSViewRef view, NSVisualEffectMaterial material);
void NSVisualEffectView_setBlendingMode(NSViewRef view, NSVisualEffectBlendingMode mode);
void NSVisualEffectView_setState(NSViewRef view, NSVisualEffectState state);

// ---- NSWindow ----
using NSWindowCollectionBehavior = uint64_t;
using NSWindowLevel = int64_t;
using NSWindowStyleMask = uint64_t;
inline constexpr NSWindowStyleMask NSWindowStyleMaskTitled = 1;
inline constexpr NSWindowStyleMask NSWindowStyleMaskNonactivatingPanel = 0x80;
using NSWindowOcclusionState = uint64_t;

NSViewRef NSWindow_contentView(NSWindowRef window);
CGRect NSWindow_frame(NSWindowRef window);
void NSWindow_setFrameOrigin(NSWindowRef window, CGPoint origin);
NSWindowCollectionBehavior NSWindow_collectionBehavior(NSWindowRef window);
void NSWindow_setCollectionBehavior(NSWindowRef window, NSWindowCollectionBehavior behavior);
NSWindowLevel NSWindow_level(NSWindowRef window);
void NSWindow_setLevel(NSWindowRef window, NSWindowLevel level);
NSWindowStyleMask NSWindow_styleMask(NSWindowRef window);
void NSWindow_setStyleMask(NSWindowRef window, NSWindowStyleMask mask);
bool NSWindow_isVisible(NSWindowRef window);
bool NSWindow_isKeyWindow(NSWindowRef window);
bool NSWindow_isOnActiveSpace(NSWindowRef window);
bool NSWindow_isMiniaturized(NSWindowRef window);
double NSWindow_alphaValue(NSWindowRef window);
NSWindowOcclusionState NSWindow_occlusionState(NSWindowRef window);
void NSWindow_orderOut(NSWindowRef window);
void NSWindow_makeKeyAndOrderFront(NSWindowRef window);
void NSWindow_orderFrontRegardless(NSWindowRef window);
void NSWindow_performWindowDragWithEvent(NSWindowRef window, NSEventRef event);
// Dispatches through the window's class (its sendEvent: method).
void NSWindow_sendEvent(NSWindowRef window, NSEventRef event);

// ---- NSEvent ----
using NSEventType = uint64_t;
inline constexpr NSEventType NSEventTypeLeftMouseDown = 1;
NSEventType NSEvent_type(NSEventRef event);
// In the window's coordinates, origin at its bottom left.
CGPoint NSEvent_locationInWindow(NSEventRef event);
// The pointer, in screen coordinates.
CGPoint NSEvent_mouseLocation();

// ---- NSScreen ----
struct NSEdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
};
struct NSScreen {
    CGRect frame{};
    // The frame less the menu bar and the Dock.
    CGRect visibleFrame{};
    // None on systems that have no safe-area insets.
    std::optional<NSEdgeInsets> safeAreaInsets;
};
// The main screen first.
std::vector<NSScreen> NSScreen_screens();
// None when the window is on no screen.
std::optional<NSScreen> NSWindow_screen(NSWindowRef window);

// ---- NSApplication (NSApp) ----
NSApplicationActivationPolicy NSApp_activationPolicy();
bool NSApp_setActivationPolicy(NSApplicationActivationPolicy policy);
void NSApp_activate();
bool NSApp_isActive();

}  // namespace sys
