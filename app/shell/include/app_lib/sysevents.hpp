#pragma once
// The machine's sleep and wake, logged as they happen.

#include <functional>
#include <string_view>

namespace sysevents::macos {

// Registers one observer for each of the workspace's sleep and wake
// notifications for the life of the process; each logs "korvel[power]: "
// and its label ("system will sleep", "system did wake", "screens did sleep",
// "screens did wake") on the thread that posts it, and does nothing else.
void observe(std::function<void(std::string_view)> log = {});

}  // namespace sysevents::macos
