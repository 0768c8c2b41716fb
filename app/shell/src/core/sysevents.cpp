/*
 * Subscribes to the sleep and wake notifications of the system and its screens and writes a fixed
 * log line for each one that arrives.
 */
#include "app_lib/sysevents.hpp"

#include <string>
#include <utility>

#include "applog/log.hpp"
#include "macos_sys/appkit.hpp"

namespace sysevents::macos {

void observe(std::function<void(std::string_view)> log) {
    // The handlers call `log` unchecked, so an empty one is replaced first.
    if (!log) log = [](std::string_view line) { applog::log_line(line); };
    const std::pair<sys::CFStringRef, const char*> observed[] = {
        {sys::NSWorkspaceWillSleepNotification, "system will sleep"},
        {sys::NSWorkspaceDidWakeNotification, "system did wake"},
        {sys::NSWorkspaceScreensDidSleepNotification, "screens did sleep"},
        {sys::NSWorkspaceScreensDidWakeNotification, "screens did wake"},
    };
    // Each handler owns its logger and finished line, such as "korvel[power]: system did wake",
    // since it outlives this call.
    for (const auto& [name, label] : observed) {
        // The registration lasts as long as the process: its token is never removed.
        (void)sys::NSWorkspace_addObserverForName(
            name, [log, line = std::string("korvel[power]: ") + label](sys::CFStringRef, sys::NSRunningApplicationRef) {
                log(line);
            });
    }
}

}  // namespace sysevents::macos
