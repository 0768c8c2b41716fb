#pragma once
// The injected observer faults, as the accessibility calls consult them.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace sim {

// The error AXObserverCreate answers for `pid`; 0 when none is injected.
int32_t observer_create_error(pid_t pid);
// The error AXObserverAddNotification answers for `notification` on `pid`; 0 when none.
int32_t observer_notification_error(pid_t pid, const std::u16string& notification);
void reset_observer_faults();

}  // namespace sim
