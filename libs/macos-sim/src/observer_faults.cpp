// Injected faults of accessibility observers.
#include "observer_faults.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "macos_sim/observer_faults.hpp"
#include "object.hpp"

namespace sim {

namespace {

// The maps hold only non-zero errors: setting 0 erases the entry, so a missing entry and no fault
// are the same thing. The mutex guards both maps.
struct Faults {
    std::mutex mutex;
    std::map<pid_t, int32_t> create;
    std::map<std::pair<pid_t, std::u16string>, int32_t> notification;
};

// Never deleted, so the faults can still be read while static objects are being destroyed.
Faults& faults() {
    static auto* f = new Faults();
    return *f;
}

}  // namespace

void set_observer_create_error(pid_t pid, int32_t error) {
    std::lock_guard lock(faults().mutex);
    if (error == 0) {
        faults().create.erase(pid);
    } else {
        faults().create[pid] = error;
    }
}

void set_observer_notification_error(pid_t pid, std::string_view notification, int32_t error) {
    // Converted to UTF-16 so that it compares equal to the units observer_notification_error is
    // asked about; done before locking to keep the lock short.
    std::pair<pid_t, std::u16string> key{pid, utf8_to_utf16(notification)};
    std::lock_guard lock(faults().mutex);
    if (error == 0) {
        faults().notification.erase(key);
    } else {
        faults().notification[key] = error;
    }
}

int32_t observer_create_error(pid_t pid) {
    std::lock_guard lock(faults().mutex);
    auto it = faults().create.find(pid);
    return it == faults().create.end() ? 0 : it->second;
}

int32_t observer_notification_error(pid_t pid, const std::u16string& notification) {
    std::lock_guard lock(faults().mutex);
    auto it = faults().notification.find({pid, notification});
    return it == faults().notification.end() ? 0 : it->second;
}

// Clears both maps under one lock, so no reader sees only half of the faults gone.
void reset_observer_faults() {
    std::lock_guard lock(faults().mutex);
    faults().create.clear();
    faults().notification.clear();
}

}  // namespace sim
