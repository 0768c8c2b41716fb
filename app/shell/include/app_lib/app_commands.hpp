#pragma once
// The application's own commands: the pages' log channel, the overlay's
// render acknowledgement, hiding the settings windows, restarting, the
// versions; and the privacy-permission commands of the settings window.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app_lib/commands.hpp"
#include "macos_sys/appkit.hpp"

namespace app_lib {

// How long "sw_vers" may take before the version counts as unknown.
inline constexpr std::chrono::seconds kToolLimit{5};

// The operating system's version from "sw_vers -productVersion", trimmed;
// "unknown" when it cannot be started, fails to answer within `limit`, or
// prints nothing or no valid UTF-8.
std::string current_os_version(std::chrono::nanoseconds limit = kToolLimit);

}  // namespace app_lib

namespace app_lib::commands {

using LogLine = std::function<void(std::string_view)>;

// What the application commands need of the running shell.
struct AppHost {
    std::string version;
    // Hides a window; false when there is no such window.
    std::function<bool(std::string_view label)> hide_window;
    // False for a missing window too.
    std::function<bool(std::string_view label)> window_visible;
    std::function<void(sys::NSApplicationActivationPolicy)> set_activation_policy;
    // Starts the program anew and ends this process; returns only with the
    // reason it could not.
    std::function<std::optional<std::string>()> restart;
    LogLine log;
};

// debug_log, vm_test_render_ack, hide_window, restart_app, get_app_info.
void add_app_commands(Router& router, AppHost host);

// The System Settings panes the permission commands open.
inline constexpr const char* kAccessibilityPane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
inline constexpr const char* kInputMonitoringPane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent";
inline constexpr const char* kScreenRecordingPane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
inline constexpr const char* kLoginItemsPane = "x-apple.systempreferences:com.apple.LoginItems-Settings.extension";

// How long the Input Monitoring request waits for the main thread to take it up.
inline constexpr std::chrono::seconds kMainThreadWait{30};

// The twelve permission and event-tap commands. The controller's keyboard
// tap is the managed switcher::platform::GestureControl.
void add_permission_commands(Router& router, LogLine log = {});

// Opens a System Settings pane with "open"; the start failure's text.
std::optional<std::string> open_accessibility_settings();

}  // namespace app_lib::commands
