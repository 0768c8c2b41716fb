// Privacy permissions: Input Monitoring and the control API of all three.
#include <algorithm>

#include "macos_sim/control.hpp"
#include "macos_sys/objc.hpp"
#include "macos_sys/iokit.hpp"
#include "runtime.hpp"
#include "world.hpp"

namespace sys {

// Answers access checks and requests from one permission record in the world, which the setters
// below change; each function here takes the world lock first. Post-event requests follow the
// accessibility flag, and other request types follow the input monitoring state.
IOHIDAccessType IOHIDCheckAccess(IOHIDRequestType request) {
    sim::enter("IOHIDCheckAccess", "request=" + std::to_string(request));
    auto lock = sim::lock_world();
    if (request == kIOHIDRequestTypePostEvent) {
        return sim::world().permissions.accessibility ? kIOHIDAccessTypeGranted : kIOHIDAccessTypeDenied;
    }
    return sim::world().permissions.input_monitoring;
}

// Leaves the answer itself unchanged: while it is undecided, each call adds one prompt and returns
// false, until set_input_monitoring records a decision.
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

void set_automation(std::string_view bundle_id, bool granted) {
    auto lock = lock_world();
    // Holds denials only, so an id not listed counts as granted. It must stay sorted, because
    // automation_granted searches it by bisection.
    auto& denied = world().permissions.automation_denied;
    auto it = std::lower_bound(denied.begin(), denied.end(), bundle_id);
    bool listed = it != denied.end() && *it == bundle_id;
    // Inserting at the lower bound keeps the order: denying b when a and c are listed gives a, b,
    // c. Repeating a denial adds no duplicate.
    if (!granted && !listed) denied.insert(it, std::string(bundle_id));
    if (granted && listed) denied.erase(it);
}

bool automation_granted(std::string_view bundle_id) {
    auto lock = lock_world();
    const auto& denied = world().permissions.automation_denied;
    return !std::binary_search(denied.begin(), denied.end(), bundle_id);
}

// Returns a copy made under the lock, so later changes don't show in it.
PermissionState permissions() {
    auto lock = lock_world();
    return world().permissions;
}

}  // namespace sim
