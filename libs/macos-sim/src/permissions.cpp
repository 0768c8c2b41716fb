// Privacy permissions: Input Monitoring and the control API of all three.
#include "macos_sim/control.hpp"
#include "macos_sys/objc.hpp"
#include "macos_sys/iokit.hpp"
#include "runtime.hpp"
#include "world.hpp"

namespace sys {

IOHIDAccessType IOHIDCheckAccess(IOHIDRequestType request) {
    sim::enter("IOHIDCheckAccess", "request=" + std::to_string(request));
    auto lock = sim::lock_world();
    if (request == kIOHIDRequestTypePostEvent) {
        return sim::world().permissions.accessibility ? kIOHIDAccessTypeGranted : kIOHIDAccessTypeDenied;
    }
    return sim::world().permissions.input_monitoring;
}

bool IOHIDRequestAccess(IOHIDRequestType request) {
    sim::enter("IOHIDRequestAccess", "request=" + std::to_string(request));
    auto lock = sim::lock_world();
    auto& p = sim::world().permissions;
    if (request == kIOHIDRequestTypePostEvent) return p.accessibility;
    // The system asks the user only while the answer is undecided.
    if (p.input_monitoring == kIOHIDAccessTypeUnknown) ++p.input_monitoring_prompts;
    return p.input_monitoring == kIOHIDAccessTypeGranted;
}

}  // namespace sys

namespace sim {

void set_accessibility(bool granted) {
    auto lock = lock_world();
    world().permissions.accessibility = granted;
}

void set_screen_recording(bool granted) {
    auto lock = lock_world();
    world().permissions.screen_recording = granted;
}

void set_input_monitoring(sys::IOHIDAccessType access) {
    auto lock = lock_world();
    world().permissions.input_monitoring = access;
}

PermissionState permissions() {
    auto lock = lock_world();
    return world().permissions;
}

}  // namespace sim
