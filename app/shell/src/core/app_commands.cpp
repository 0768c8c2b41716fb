/*
 * Puts two groups of handlers on the command router: those about the app itself, which act through
 * the callbacks of an AppHost, and those about macOS permissions, which ask the system or go
 * through the GestureControl in the call's state. What a handler returns is the answer to the
 * page, and a failure leaves it as a CommandError. The handlers outlive the functions that add
 * them, so they hold the host by shared pointer and the log sink by copy.
 */
#include "app_lib/app_commands.hpp"

#include "app_lib/tools.hpp"
#include "applog/log.hpp"
#include "macos_sys/accessibility.hpp"
#include "macos_sys/core_graphics.hpp"
#include "macos_sys/host/main_queue.hpp"
#include "macos_sys/iokit.hpp"
#include "platform_macos/permissions.hpp"
#include "switcher/platform_gesture.hpp"
#include "switcher_core/text.hpp"

namespace app_lib {

// Asks the system's version tool and falls back to "unknown" when it does not start, runs past the
// limit, or prints nothing usable. Output such as "15.1\n" comes back as "15.1".
std::string current_os_version(std::chrono::nanoseconds limit) {
    const tools::Run run = tools::run(tools::kSwVers, {"-productVersion"}, limit);
    if (run.start_error != 0 || run.timed_out) return "unknown";
    // Sanitizing changes the text only if it held invalid UTF-8. Such bytes must not get through,
    // because get_app_info serialises the result and the JSON library throws on them.
    if (switcher_core::text::sanitize_utf8(run.out) != run.out) return "unknown";
    // The view points into run.out, so the return below copies it into a string of its own.
    const std::string_view trimmed = switcher_core::text::trim_white_space(run.out);
    return trimmed.empty() ? "unknown" : std::string(trimmed);
}

}  // namespace app_lib

namespace app_lib::commands {
namespace {

// Callers may pass an empty sink; after this the handlers can call the log without testing it.
LogLine or_applog(LogLine log) {
    if (log) return log;
    return [](std::string_view line) { applog::log_line(line); };
}

const char* yes_no(bool value) { return value ? "true" : "false"; }

// Turns the "error text or nothing" convention of the start functions into a command result: null
// on success, a thrown CommandError otherwise.
Json nothing_or_error(const std::optional<std::string>& error) {
    if (error) throw CommandError{*error};
    return nullptr;
}

}  // namespace

void add_app_commands(Router& router, AppHost host) {
    // One host shared by the handlers below, so the default log set on the next line reaches them
    // all.
    auto shared = std::make_shared<AppHost>(std::move(host));
    shared->log = or_applog(shared->log);

    router.add("debug_log", [shared](Call& call) -> Json {
        const std::string message = call.text("message");
        shared->log("korvel[frontend]: " + message);
        return nullptr;
    });
    router.add("vm_test_render_ack", [](Call& call) -> Json {
        (void)call.text("selection");
        return nullptr;
    });
    router.add("hide_window", [shared](Call&) -> Json {
        // Host callbacks are optional; a missing one skips its step and the command still
        // succeeds.
        if (shared->hide_window) {
            shared->hide_window("settings");
            shared->hide_window("live_preview");
        }
        // Regular while the overlay or the settings window shows, accessory otherwise.
        if (shared->set_activation_policy) {
            // Asked after the hiding above, so the answer reflects it. The live preview does not
            // count, and without a window_visible callback the app becomes an accessory.
            const bool shown =
                shared->window_visible && (shared->window_visible("main") || shared->window_visible("settings"));
            shared->set_activation_policy(shown ? sys::NSApplicationActivationPolicyRegular
                                                : sys::NSApplicationActivationPolicyAccessory);
        }
        return nullptr;
    });
    router.add("restart_app", [shared](Call& call) -> Json {
        // Returns only when the new process could not be started: this one
        // stays and says why.
        const std::optional<std::string> error =
            shared->restart ? shared->restart() : std::optional<std::string>("restart is not available");
        if (!error) {
            // With the replacement process started, the page gets no reply; the null below only
            // satisfies the return type.
            call.leave_unanswered();
            return nullptr;
        }
        shared->log("korvel[commands]: restart_app FAILED: " + *error);
        throw CommandError{*error};
    });
    router.add("get_app_info", [shared](Call&) -> Json {
        nlohmann::ordered_json info;
        info["appVersion"] = shared->version;
        info["osVersion"] = current_os_version();
        // The dump and parse carry the ordered object over into the router's own Json type.
        return Json::parse(info.dump());
    });
}

std::optional<std::string> open_accessibility_settings() { return tools::start(tools::kOpen, {kAccessibilityPane}); }

void add_permission_commands(Router& router, LogLine log_in) {
    const LogLine log = or_applog(std::move(log_in));
    using switcher::platform::GestureControl;

    router.add("accessibility_status", [log](Call& call) -> Json {
        (void)call.state<GestureControl>("state");
        // The status commands only read the current grant; prompting the user is left to the
        // request commands.
        const bool trusted = sys::AXIsProcessTrusted();
        log(std::string("korvel[commands]: accessibility_status -> ") + yes_no(trusted));
        return trusted;
    });
    router.add("gesture_listener_status", [log](Call& call) -> Json {
        const bool running = call.state<GestureControl>("state").gesture_running();
        log(std::string("korvel[commands]: gesture_listener_status -> ") + yes_no(running));
        return running;
    });
    router.add("request_accessibility_permission", [](Call& call) -> Json {
        (void)call.state<GestureControl>("state");
        return platform_macos::permissions::request_trust();
    });
    router.add("screen_recording_status", [log](Call& call) -> Json {
        (void)call.state<GestureControl>("state");
        const bool granted = sys::CGPreflightScreenCaptureAccess();
        log(std::string("korvel[commands]: screen_recording_status -> ") + yes_no(granted));
        return granted;
    });
    router.add("request_screen_recording_permission", [](Call& call) -> Json {
        (void)call.state<GestureControl>("state");
        return sys::CGRequestScreenCaptureAccess();
    });
    router.add("retry_gesture_listener", [](Call& call) -> Json {
        GestureControl& gestures = call.state<GestureControl>("state");
        // Starts the listener again with the binding the control already holds, so a retry after a
        // permission was granted keeps the user's hotkey.
        return nothing_or_error(gestures.start_gesture(gestures.hotkey_binding()));
    });
    router.add("input_monitoring_status", [log](Call& call) -> Json {
        (void)call.state<GestureControl>("state");
        // The system can also answer "denied" or "not yet decided"; both are reported as false.
        const bool granted = sys::IOHIDCheckAccess(sys::kIOHIDRequestTypeListenEvent) == sys::kIOHIDAccessTypeGranted;
        log(std::string("korvel[commands]: input_monitoring_status -> ") + yes_no(granted));
        return granted;
    });
    router.add("request_input_monitoring_permission", [log](Call&) -> Json {
        // Bound to the main thread; run at once when already there. The answer
        // lives in a shared cell, so a request the main thread takes up late
        // never writes into a finished call.
        auto answer = std::make_shared<std::atomic<bool>>(false);
        const bool ran = sys::host::run_on_main_and_wait(
            [answer] { answer->store(sys::IOHIDRequestAccess(sys::kIOHIDRequestTypeListenEvent)); }, kMainThreadWait);
        if (!ran) {
            log("korvel[commands]: FAILED to dispatch request_input_monitoring_permission to the main thread: "
                "the main thread did not take it up within " +
                std::to_string(kMainThreadWait.count()) + " s");
            // The page sees the same false as for a refusal; only the log tells a busy main thread
            // from a denied request.
            return false;
        }
        return answer->load();
    });
    router.add("open_accessibility_settings", [](Call&) -> Json { return nothing_or_error(open_accessibility_settings()); });
    for (const auto& [name, pane] : {std::pair{"open_input_monitoring_settings", kInputMonitoringPane},
                                     std::pair{"open_screen_recording_settings", kScreenRecordingPane},
                                     std::pair{"open_login_items_settings", kLoginItemsPane}}) {
        // Each handler owns a copy of its pane address, since it runs long after the loop's
        // variables are gone.
        router.add(name, [pane = std::string(pane)](Call&) -> Json {
            return nothing_or_error(tools::start(tools::kOpen, {pane}));
        });
    }
}

}  // namespace app_lib::commands
