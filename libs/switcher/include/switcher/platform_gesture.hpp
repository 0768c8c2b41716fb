#pragma once
// The controller's side of the keyboard tap: the shortcuts it runs with, the
// one running listener, its restarts, and the worker command each gesture
// becomes.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform_macos/error.hpp"
#include "platform_macos/gesture.hpp"
#include "platform_macos/sync.hpp"
#include "switcher/bindings.hpp"
#include "switcher/worker_messages.hpp"

namespace switcher::platform {

using bindings::HotkeyBinding;
using bindings::LaneBindings;
using platform_macos::gesture::GestureEvent;
using switcher_core::lane::LaneTarget;
using worker::CommandKind;
using worker::SwitcherCommand;

// The worker command a gesture stands for, marked as the tap's own.
SwitcherCommand command_for(const GestureEvent& event);

// Hands a command to the worker; called on the tap thread, must not block.
using CommandSink = std::function<void(const SwitcherCommand&)>;
// Sends each command on the worker's channel; one sent after the worker is
// gone is dropped.
CommandSink send_to(worker::WorkerSender sender);
using LogLine = std::function<void(std::string_view)>;
using StartListener = std::function<std::variant<platform_macos::gesture::GestureListener, platform_macos::error::PlatformError>(
    platform_macos::gesture::GestureConfig, platform_macos::gesture::GestureCallback)>;

// The listener's callback: logs the gesture and sends its command.
platform_macos::gesture::GestureCallback on_gesture_event(CommandSink sink, LogLine log);

// The shortcuts in effect and the one running tap. The main shortcut stored here
// is always the one the running tap was started with: restarts run one at a
// time, so two overlapping ones cannot leave the tap on one shortcut and the
// stored (and then saved) value on the other.
class GestureControl {
public:
    struct Options {
        LogLine log;            // default: applog::log_line
        StartListener start;    // default: GestureListener::start
        // Given to every tap started (GestureConfig::on_modifiers).
        std::function<void(bool held)> on_modifiers;
        // Given to every tap started (GestureConfig::keep_warm).
        std::chrono::nanoseconds keep_warm;
    };

    GestureControl(HotkeyBinding main, LaneBindings lanes, CommandSink sink, Options options = {});
    GestureControl(const GestureControl&) = delete;
    GestureControl& operator=(const GestureControl&) = delete;

    HotkeyBinding hotkey_binding();
    LaneBindings lane_bindings();
    // A caller that changes the lane shortcuts stores them itself, after the
    // restart with them succeeded.
    void set_lane_bindings(LaneBindings lanes);
    bool gesture_running();

    // Stops the running tap, then starts one with these shortcuts. On success the
    // main shortcut is stored; on failure no tap runs and the stored shortcut
    // stays as it was. Answers the error text.
    std::optional<std::string> start_gesture_with_bindings(const HotkeyBinding& main, const LaneBindings& lanes);
    // The same with the stored lane shortcuts.
    std::optional<std::string> start_gesture(const HotkeyBinding& main);
    // The same with the stored main and lane shortcuts, read once no other
    // restart is under way, so a retry never undoes a change that just landed.
    std::optional<std::string> restart_with_current_bindings();

    // The session ended other than through the tap's own keys.
    void session_ended();

    void log(std::string_view line) const;

private:
    std::optional<std::string> restart(const HotkeyBinding& main, const LaneBindings& lanes);

    CommandSink sink_;
    LogLine log_;
    StartListener start_;
    std::function<void(bool held)> on_modifiers_;
    std::chrono::nanoseconds keep_warm_;
    platform_macos::sync::Mutex<> restarts_{"gesture restart"};
    platform_macos::sync::Mutex<HotkeyBinding> binding_;
    platform_macos::sync::Mutex<LaneBindings> lane_bindings_;
    platform_macos::sync::Mutex<std::optional<platform_macos::gesture::GestureListener>> gesture_{"gesture"};
};

}  // namespace switcher::platform
