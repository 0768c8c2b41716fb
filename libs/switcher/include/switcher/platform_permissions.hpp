#pragma once
// The start-up thread that asks for the permissions the keyboard tap needs and
// then retries the tap.

#include <chrono>
#include <memory>

#include "switcher/platform_gesture.hpp"

namespace switcher::platform {

inline constexpr const char* kPermissionThreadName = "korvel-permission-request";

// Between the Accessibility request and the Input Monitoring one.
inline constexpr std::chrono::milliseconds kInputMonitoringPause{400};
// How long the thread waits for the main thread to take up the Input Monitoring
// request; a main thread that stays busy longer does not hold it for ever.
inline constexpr std::chrono::seconds kInputMonitoringAnswerWait{30};

// Starts the detached thread "korvel-permission-request" running the body below
// and returns at once; the thread keeps `gestures` alive.
void ensure_permissions_then_retry(std::shared_ptr<GestureControl> gestures);

// The thread's body. With no tap running and one of Screen Recording,
// Accessibility and Input Monitoring missing, asks for each missing one (Input
// Monitoring on the main thread), checks again and restarts the tap with the
// current shortcuts. Logs every step.
void request_permissions_then_retry(GestureControl& gestures);

}  // namespace switcher::platform
