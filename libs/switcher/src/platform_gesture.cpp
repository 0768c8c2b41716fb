/*
 * Turns keyboard gesture events into switcher commands and owns the listener that produces them.
 * An event passes through the callback of on_gesture_event, which maps it with command_for, hands
 * it to the sink and then logs it. GestureControl keeps the running listener and the current
 * bindings behind separate locks. The start methods share restart, which stops the old tap before
 * starting the next, and a restart lock keeps two of them from overlapping.
 */
#include "switcher/platform_gesture.hpp"

#include <utility>

#include "applog/log.hpp"

namespace switcher::platform {

namespace {

using platform_macos::error::PlatformError;
using platform_macos::gesture::GestureListener;
using K = GestureEvent::Kind;
using C = CommandKind;

}  // namespace

// The lane and the typed character travel inside the command; the other kinds map to a bare
// command. A release becomes Dismiss while a cancelled gesture becomes Cancel, so the receiver can
// tell the two endings apart.
SwitcherCommand command_for(const GestureEvent& event) {
    SwitcherCommand command;
    switch (event.kind) {
        case K::Started: command = SwitcherCommand::of(C::Show); break;
        case K::StartedAt: command = SwitcherCommand::show_lane(event.lane); break;
        case K::JumpToLane: command = SwitcherCommand::jump_to_lane(event.lane); break;
        case K::Next: command = SwitcherCommand::of(C::Next); break;
        case K::Prev: command = SwitcherCommand::of(C::Prev); break;
        case K::NextIncludingPinned: command = SwitcherCommand::of(C::NextIncludingPinned); break;
        case K::PrevIncludingPinned: command = SwitcherCommand::of(C::PrevIncludingPinned); break;
        case K::Expand: command = SwitcherCommand::of(C::Expand); break;
        case K::Collapse: command = SwitcherCommand::of(C::Collapse); break;
        case K::SearchInput: command = SwitcherCommand::search_input(event.character); break;
        case K::SearchBackspace: command = SwitcherCommand::of(C::SearchBackspace); break;
        case K::Released: command = SwitcherCommand::of(C::Dismiss); break;
        case K::Cancelled: command = SwitcherCommand::of(C::Cancel); break;
    }
    // Set after the switch because each case replaces the whole command; set any earlier, the mark
    // would be lost.
    command.from_tap = true;
    return command;
}

// The sender moves into the returned closure, which therefore owns it. The result of send is
// dropped, so a command that can't be delivered vanishes without an error.
CommandSink send_to(worker::WorkerSender sender) {
    return [sender = std::move(sender)](const SwitcherCommand& command) {
        (void)sender.send(worker::WorkerMessage{command});
    };
}

// An empty sink is allowed and leaves a callback that just logs; the log function has no such
// check and must be callable.
platform_macos::gesture::GestureCallback on_gesture_event(CommandSink sink, LogLine log) {
    return [sink = std::move(sink), log = std::move(log)](const GestureEvent& event) {
        // The command first: the log line's write is not on the key's road.
        if (sink) sink(command_for(event));
        log("korvel[gesture]: event received: " + platform_macos::gesture::to_string(event));
    };
}

GestureControl::GestureControl(HotkeyBinding main, LaneBindings lanes, CommandSink sink, Options options)
    : sink_(std::move(sink)),
      log_(options.log ? std::move(options.log) : LogLine(applog::log_line)),
      start_(options.start ? std::move(options.start) : StartListener(GestureListener::start)),
      on_modifiers_(std::move(options.on_modifiers)),
      keep_warm_(options.keep_warm),
      binding_("binding", main),
      lane_bindings_("lane_bindings", std::move(lanes)) {}

// The value is copied out while the temporary lock is still held, so the caller gets its own copy
// and holds no lock afterwards.
HotkeyBinding GestureControl::hotkey_binding() { return *binding_.lock(); }

LaneBindings GestureControl::lane_bindings() { return *lane_bindings_.lock(); }

// Only stores the lanes; a running listener keeps the ones it was started with until a restart
// reads these.
void GestureControl::set_lane_bindings(LaneBindings lanes) { *lane_bindings_.lock() = std::move(lanes); }

bool GestureControl::gesture_running() { return gesture_.lock()->has_value(); }

void GestureControl::log(std::string_view line) const { log_(line); }

std::optional<std::string> GestureControl::start_gesture_with_bindings(const HotkeyBinding& main,
                                                                       const LaneBindings& lanes) {
    auto one_at_a_time = restarts_.lock();
    return restart(main, lanes);
}

std::optional<std::string> GestureControl::start_gesture(const HotkeyBinding& main) {
    auto one_at_a_time = restarts_.lock();
    return restart(main, lane_bindings());
}

// Bindings are read after the restart lock is taken, so a restart finishing just before can't
// leave this one working from the binding it replaced.
std::optional<std::string> GestureControl::restart_with_current_bindings() {
    auto one_at_a_time = restarts_.lock();
    const HotkeyBinding main = hotkey_binding();
    return restart(main, lane_bindings());
}

// Called with the restart lock held; takes "gesture" and "binding" one at a time.
std::optional<std::string> GestureControl::restart(const HotkeyBinding& main, const LaneBindings& lanes) {
    {
        // The scope frees this lock before the new listener starts. It is held while the old tap's
        // thread is waited for, so code running on that thread must not call gesture_running or
        // session_ended, which need the same lock.
        auto slot = gesture_.lock();
        slot->reset();  // stops the old tap and waits for its thread
    }
    auto config = bindings::gesture_config_for(main, lanes);
    config.on_modifiers = on_modifiers_;
    config.keep_warm = keep_warm_;
    // The sink, the log function and the modifiers callback are copied, not moved, since later
    // restarts need them again.
    auto started = start_(std::move(config), on_gesture_event(sink_, log_));
    const std::string head = "korvel[gesture]: GestureListener::start(" + bindings::to_string(main) + ")";
    // On failure the slot stays empty and binding_ keeps its former value, so
    // restart_with_current_bindings goes back to the last binding that started, or to the
    // constructor's if none did.
    if (auto* error = std::get_if<PlatformError>(&started)) {
        const std::string text = error->to_string();
        log_(head + " FAILED: " + text + " -- no keyboard tap is running now");
        return text;
    }
    log_(head + " succeeded -- CGEventTap created");
    *gesture_.lock() = std::get<GestureListener>(std::move(started));
    *binding_.lock() = main;
    return std::nullopt;
}

// The lock is held through the call so that a restart can't destroy the listener in the middle of
// it; with no listener this does nothing.
void GestureControl::session_ended() {
    auto slot = gesture_.lock();
    if (*slot) (*slot)->session_ended();
}

}  // namespace switcher::platform
