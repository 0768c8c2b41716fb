#pragma once
// Faults of accessibility observers: an application whose observer cannot be
// made, or that refuses one notification. Reset by sim::reset().

#include <sys/types.h>

#include <cstdint>
#include <string_view>

namespace sim {

// AXObserverCreate for `pid` fails with `error`; 0 lifts the fault.
void set_observer_create_error(pid_t pid, int32_t error);
// AXObserverAddNotification of `notification` on any element of `pid` fails
// with `error`; 0 lifts the fault.
void set_observer_notification_error(pid_t pid, std::string_view notification, int32_t error);

}  // namespace sim
