#pragma once
// Input Monitoring permission (IOKit's HID access check).

#include <cstdint>

namespace sys {

using IOHIDRequestType = uint32_t;
inline constexpr IOHIDRequestType kIOHIDRequestTypePostEvent = 0;
inline constexpr IOHIDRequestType kIOHIDRequestTypeListenEvent = 1;

using IOHIDAccessType = uint32_t;
inline constexpr IOHIDAccessType kIOHIDAccessTypeGranted = 0;
inline constexpr IOHIDAccessType kIOHIDAccessTypeDenied = 1;
inline constexpr IOHIDAccessType kIOHIDAccessTypeUnknown = 2;

IOHIDAccessType IOHIDCheckAccess(IOHIDRequestType request);
// Shows the system prompt when undecided; must run on the main thread.
bool IOHIDRequestAccess(IOHIDRequestType request);

}  // namespace sys
