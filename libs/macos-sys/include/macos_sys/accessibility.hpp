#pragma once
// The accessibility interface: elements of other applications, their
// attributes and actions, typed values, observers and the trust check.

#include <sys/types.h>

#include "macos_sys/core_foundation.hpp"

namespace sys {

using AXUIElementRef = const struct AXUIElementOpaque*;
using AXValueRef = const struct AXValueOpaque*;
using AXObserverRef = struct AXObserverOpaque*;

using AXError = int32_t;
inline constexpr AXError kAXErrorSuccess = 0;
inline constexpr AXError kAXErrorFailure = -25200;
inline constexpr AXError kAXErrorIllegalArgument = -25201;
inline constexpr AXError kAXErrorInvalidUIElement = -25202;
inline constexpr AXError kAXErrorInvalidUIElementObserver = -25203;
inline constexpr AXError kAXErrorCannotComplete = -25204;
inline constexpr AXError kAXErrorAttributeUnsupported = -25205;
inline constexpr AXError kAXErrorActionUnsupported = -25206;
inline constexpr AXError kAXErrorNotificationUnsupported = -25207;
inline constexpr AXError kAXErrorNotImplemented = -25208;
inline constexpr AXError kAXErrorNotificationAlreadyRegistered = -25209;
inline constexpr AXError kAXErrorNotificationNotRegistered = -25210;
inline constexpr AXError kAXErrorAPIDisabled = -25211;
inline constexpr AXError kAXErrorNoValue = -25212;

CFTypeID AXUIElementGetTypeID();
CFTypeID AXValueGetTypeID();
CFTypeID AXObserverGetTypeID();

AXUIElementRef AXUIElementCreateApplication(pid_t pid);
// On success *value holds an owned object (release it).
AXError AXUIElementCopyAttributeValue(AXUIElementRef element, CFStringRef attribute, CFTypeRef* value);
AXError AXUIElementSetAttributeValue(AXUIElementRef element, CFStringRef attribute, CFTypeRef value);
AXError AXUIElementPerformAction(AXUIElementRef element, CFStringRef action);
// Seconds that calls on this element wait for the application; 0 restores the
// system default.
AXError AXUIElementSetMessagingTimeout(AXUIElementRef element, float timeout_seconds);
AXError AXUIElementGetPid(AXUIElementRef element, pid_t* pid);

enum AXValueType : uint32_t {
    kAXValueIllegalType = 0,
    kAXValueCGPointType = 1,
    kAXValueCGSizeType = 2,
    kAXValueCGRectType = 3,
    kAXValueCFRangeType = 4,
    kAXValueAXErrorType = 5,
};
AXValueRef AXValueCreate(AXValueType type, const void* value_ptr);
AXValueType AXValueGetType(AXValueRef value);
// False when the value does not hold `type`.
bool AXValueGetValue(AXValueRef value, AXValueType type, void* value_ptr);

bool AXIsProcessTrusted();
// Options may hold kAXTrustedCheckOptionPrompt = true to show the system prompt.
bool AXIsProcessTrustedWithOptions(CFDictionaryRef options);
extern const CFStringRef kAXTrustedCheckOptionPrompt;

using AXObserverCallback = void (*)(AXObserverRef observer, AXUIElementRef element, CFStringRef notification,
                                    void* refcon);
AXError AXObserverCreate(pid_t application, AXObserverCallback callback, AXObserverRef* out_observer);
AXError AXObserverAddNotification(AXObserverRef observer, AXUIElementRef element, CFStringRef notification,
                                  void* refcon);
AXError AXObserverRemoveNotification(AXObserverRef observer, AXUIElementRef element, CFStringRef notification);
// Not owned by the caller; add it to a run loop to receive the callbacks there.
CFRunLoopSourceRef AXObserverGetRunLoopSource(AXObserverRef observer);

}  // namespace sys
