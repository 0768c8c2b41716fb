/*
 * Asks macOS for the permissions the gesture tap and the previews need, then tries to start the
 * tap again. ensure_permissions_then_retry puts the work on a detached thread, as it sleeps and
 * waits for answers. That thread leaves early if a tap is running or all three permissions are
 * granted; otherwise it requests the missing ones in turn and restarts the listener with its
 * current bindings. Results are reported through the log alone.
 */
#include "switcher/platform_permissions.hpp"

#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "macos_sys/accessibility.hpp"
#include "macos_sys/core_graphics.hpp"
#include "macos_sys/host/clock.hpp"
#include "macos_sys/host/main_queue.hpp"
#include "macos_sys/host/threads.hpp"
#include "macos_sys/iokit.hpp"
#include "platform_macos/permissions.hpp"

namespace switcher::platform {

namespace {

const char* flag(bool value) { return value ? "true" : "false"; }

// Checks without prompting. An undecided state counts as not granted, just as a refusal does.
bool input_monitoring_granted() {
    return sys::IOHIDCheckAccess(sys::kIOHIDRequestTypeListenEvent) == sys::kIOHIDAccessTypeGranted;
}

void request_input_monitoring(const GestureControl& gestures) {
    gestures.log(
        "korvel[permissions]: dispatching request_input_monitoring() to the main thread (should show the Input "
        "Monitoring system dialog if not previously decided)");
    // Shared with the closure because the wait can time out first: a closure that the main thread
    // runs later still writes to live memory, which a local variable would not give it.
    auto answer = std::make_shared<std::optional<bool>>();
    bool ran = false;
    try {
        ran = sys::host::run_on_main_and_wait(
            [answer] { *answer = sys::IOHIDRequestAccess(sys::kIOHIDRequestTypeListenEvent); },
            kInputMonitoringAnswerWait);
    } catch (const std::exception& e) {
        gestures.log(std::string("korvel[permissions]: FAILED to dispatch request_input_monitoring() to the main thread: ") +
                     e.what());
        return;
    }
    // Both tests are needed: the wait must have finished in time, and the closure must have stored
    // an answer. A stored false is still an answer and is logged as one.
    if (ran && answer->has_value()) {
        gestures.log(std::string("korvel[permissions]: request_input_monitoring() returned ") + flag(**answer));
    } else {
        gestures.log(
            "korvel[permissions]: main-thread request_input_monitoring() closure never sent a result: the main "
            "thread did not take it up within " +
            std::to_string(kInputMonitoringAnswerWait.count()) + " s");
    }
}

}  // namespace

void request_permissions_then_retry(GestureControl& gestures) {
    if (gestures.gesture_running()) {
        gestures.log("korvel[permissions]: gesture tap already running; skipping permission probes and prompts");
        return;
    }
    // These three calls only read the present state and show no dialog; their results decide which
    // requests follow.
    const bool accessibility = sys::AXIsProcessTrusted();
    const bool input_monitoring = input_monitoring_granted();
    const bool screen_recording = sys::CGPreflightScreenCaptureAccess();
    gestures.log(std::string("korvel[permissions]: startup check -- accessibility_trusted=") + flag(accessibility) +
                 " input_monitoring_trusted=" + flag(input_monitoring) +
                 " screen_recording_trusted=" + flag(screen_recording));
    if (accessibility && input_monitoring && screen_recording) {
        gestures.log("korvel[permissions]: all three already granted, nothing more to request");
        return;
    }
    // The request's answer is logged but changes nothing below: a refusal here doesn't stop the
    // other requests or the restart.
    if (!screen_recording) {
        gestures.log(
            "korvel[permissions]: calling request_screen_recording() (should show the Screen Recording system "
            "dialog if not previously decided)");
        const bool answer = sys::CGRequestScreenCaptureAccess();
        gestures.log(std::string("korvel[permissions]: request_screen_recording() returned ") + flag(answer));
    }
    if (!accessibility) {
        gestures.log(
            "korvel[permissions]: calling request_trust() (should show the Accessibility system dialog if not "
            "previously decided)");
        const bool answer = platform_macos::permissions::request_trust();
        gestures.log(std::string("korvel[permissions]: request_trust() returned ") + flag(answer));
    }
    if (!input_monitoring) {
        sys::host::sleep_for(kInputMonitoringPause);
        request_input_monitoring(gestures);
    }
    // Reads the two states afresh, since the values taken at the start may be out of date once the
    // dialogs have been shown.
    gestures.log(std::string("korvel[permissions]: post-request check -- accessibility_trusted=") +
                 flag(sys::AXIsProcessTrusted()) + " input_monitoring_trusted=" + flag(input_monitoring_granted()));
    // Tried whatever the check above said; the listener's own start decides, and an empty result
    // means that it is running.
    if (auto error = gestures.restart_with_current_bindings()) {
        gestures.log("korvel[permissions]: retry_gesture() still failing: " + *error);
    } else {
        gestures.log("korvel[permissions]: retry_gesture() succeeded, listener is running");
    }
}

// The thread's closure holds its own shared_ptr, so the GestureControl outlives the caller's
// reference for as long as the detached thread uses it. If the thread can't be created, that is
// logged and no permission is requested.
void ensure_permissions_then_retry(std::shared_ptr<GestureControl> gestures) {
    try {
        std::thread thread = sys::host::spawn_thread(
            kPermissionThreadName, [gestures] { request_permissions_then_retry(*gestures); });
        thread.detach();
    } catch (const std::system_error& e) {
        gestures->log("korvel[permissions]: FAILED TO SPAWN permission-request thread: " + e.code().message());
    }
}

}  // namespace switcher::platform
