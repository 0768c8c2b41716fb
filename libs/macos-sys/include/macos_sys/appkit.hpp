#pragma once
// The parts of AppKit and Foundation the platform layer uses: the shared
// workspace with its running applications and notifications, application
// icons and bitmap representations, process information.
//
// Objective-C getters return objects the caller does not own (autoreleased:
// they live until the innermost autorelease pool is popped); "init", "Create"
// and "Copy" functions return owned objects.

#include <sys/types.h>

#include <cstdint>
#include <functional>

#include "macos_sys/core_foundation.hpp"
#include "macos_sys/core_graphics.hpp"

namespace sys {

using NSRunningApplicationRef = const struct NSRunningApplicationOpaque*;
using NSImageRef = const struct NSImageOpaque*;
using NSBitmapImageRepRef = const struct NSBitmapImageRepOpaque*;
using NSObserverTokenRef = const struct NSObserverTokenOpaque*;
using NSActivityTokenRef = const struct NSActivityTokenOpaque*;

enum NSApplicationActivationPolicy : int64_t {
    NSApplicationActivationPolicyRegular = 0,
    NSApplicationActivationPolicyAccessory = 1,
    NSApplicationActivationPolicyProhibited = 2,
};
using NSApplicationActivationOptions = uint64_t;
inline constexpr NSApplicationActivationOptions NSApplicationActivateAllWindows = 1;
inline constexpr NSApplicationActivationOptions NSApplicationActivateIgnoringOtherApps = 2;

// ---- NSWorkspace ----
// Array of NSRunningApplicationRef in launch order (autoreleased).
CFArrayRef NSWorkspace_runningApplications();
NSRunningApplicationRef NSWorkspace_frontmostApplication();

extern const CFStringRef NSWorkspaceActiveSpaceDidChangeNotification;
extern const CFStringRef NSWorkspaceDidActivateApplicationNotification;
extern const CFStringRef NSWorkspaceDidLaunchApplicationNotification;
extern const CFStringRef NSWorkspaceDidTerminateApplicationNotification;
extern const CFStringRef NSWorkspaceWillSleepNotification;
extern const CFStringRef NSWorkspaceDidWakeNotification;
extern const CFStringRef NSWorkspaceScreensDidSleepNotification;
extern const CFStringRef NSWorkspaceScreensDidWakeNotification;

// The workspace's notification centre: `block` runs on the posting thread
// (the main thread) for every notification of that name. The returned token
// is owned; the registration lasts until NSWorkspace_removeObserver.
using NSNotificationBlock = std::function<void(CFStringRef name, NSRunningApplicationRef application)>;
NSObserverTokenRef NSWorkspace_addObserverForName(CFStringRef name, NSNotificationBlock block);
void NSWorkspace_removeObserver(NSObserverTokenRef token);

// ---- NSRunningApplication ----
NSRunningApplicationRef NSRunningApplication_runningApplicationWithProcessIdentifier(pid_t pid);
NSRunningApplicationRef NSRunningApplication_currentApplication();
pid_t NSRunningApplication_processIdentifier(NSRunningApplicationRef app);
CFStringRef NSRunningApplication_bundleIdentifier(NSRunningApplicationRef app);  // may be null
CFStringRef NSRunningApplication_localizedName(NSRunningApplicationRef app);     // may be null
CFURLRef NSRunningApplication_bundleURL(NSRunningApplicationRef app);            // may be null
CFURLRef NSRunningApplication_executableURL(NSRunningApplicationRef app);        // may be null
NSImageRef NSRunningApplication_icon(NSRunningApplicationRef app);               // may be null
NSApplicationActivationPolicy NSRunningApplication_activationPolicy(NSRunningApplicationRef app);
bool NSRunningApplication_isTerminated(NSRunningApplicationRef app);
bool NSRunningApplication_isFinishedLaunching(NSRunningApplicationRef app);
bool NSRunningApplication_isActive(NSRunningApplicationRef app);
// False when the system did not activate the application.
bool NSRunningApplication_activateWithOptions(NSRunningApplicationRef app, NSApplicationActivationOptions options);

// ---- images ----
CFDataRef NSImage_TIFFRepresentation(NSImageRef image);  // may be null
NSBitmapImageRepRef NSBitmapImageRep_imageRepWithData(CFDataRef data);  // null when not an image
NSBitmapImageRepRef NSBitmapImageRep_initWithCGImage(CGImageRef image);  // owned
CGImageRef NSBitmapImageRep_CGImage(NSBitmapImageRepRef rep);
int64_t NSBitmapImageRep_pixelsWide(NSBitmapImageRepRef rep);
int64_t NSBitmapImageRep_pixelsHigh(NSBitmapImageRepRef rep);

// ---- NSProcessInfo ----
pid_t NSProcessInfo_processIdentifier();
NSActivityTokenRef NSProcessInfo_beginActivityWithOptions(uint64_t options, CFStringRef reason);  // owned
void NSProcessInfo_endActivity(NSActivityTokenRef activity);

extern const double NSAppKitVersionNumber;

}  // namespace sys
