/*
 * Turns status-bar events into actions: a menu choice quits or presents the settings, and left
 * clicks are sorted into single and double ones. A single click cannot be known as such at once,
 * so ClickRule starts a delayed waiter, which pops the menu unless a later click has raised the
 * generation number by then. Both entry points log the event before they act on it.
 */
#include "app_lib/tray.hpp"

#include <utility>

#include "applog/log.hpp"

namespace app_lib::tray {
namespace {

const char* kind_name(EventKind kind) {
    switch (kind) {
        case EventKind::Click: return "Click";
        case EventKind::DoubleClick: return "DoubleClick";
        case EventKind::Enter: return "Enter";
        case EventKind::Move: return "Move";
        case EventKind::Leave: return "Leave";
    }
    return "Unknown";
}

const char* button_name(MouseButton button) {
    switch (button) {
        case MouseButton::Left: return "Left";
        case MouseButton::Right: return "Right";
        case MouseButton::Middle: return "Middle";
    }
    return "Unknown";
}

// An empty hook becomes applog::log_line, so callers can invoke the result without a check.
LogLine or_applog(LogLine log) { return log ? std::move(log) : LogLine(applog::log_line); }

}  // namespace

std::string debug_text(const TrayEvent& event) {
    return std::string(kind_name(event.kind)) + " { button: " + button_name(event.button) +
           ", button_state: " + (event.state == ButtonState::Up ? "Up" : "Down") + " }";
}

void on_menu_event(std::string_view id, const MenuHooks& hooks) {
    or_applog(hooks.log)("korvel[lib]: on_menu_event id=\"" + std::string(id) + "\"");
    if (id == kQuitId) {
        if (hooks.exit) hooks.exit(0);
    } else if (id == kSettingsId) {
        if (hooks.present_settings) hooks.present_settings();
    }
}

ClickRule::ClickRule(ClickHooks hooks) : hooks_(std::move(hooks)) {
    hooks_.log = or_applog(std::move(hooks_.log));
    if (!hooks_.now) hooks_.now = [] { return sys::host::MonotonicClock::now(); };
}

std::uint64_t ClickRule::click_generation() const { return *click_generation_->lock(); }

std::uint64_t ClickRule::next_generation() {
    // Raised and read under one lock, so the number returned belongs to this call alone.
    auto generation = click_generation_->lock();
    return ++*generation;
}

void ClickRule::on_event(const TrayEvent& event) {
    hooks_.log("korvel[lib]: on_tray_icon_event " + debug_text(event));
    // The service opens the menu on a right click by itself; its own double
    // click event is not used: the rule below decides.
    if (event.kind != EventKind::Click || event.button != MouseButton::Left || event.state != ButtonState::Up) return;

    const sys::host::Instant now = hooks_.now();
    // Held until the method returns, so the time check and the update of the last click form one
    // step.
    auto last = last_click_.lock();
    bool double_click = false;
    if (*last) {
        const auto since = now - **last;
        // A clock that went backwards counts as a double click too.
        double_click = since < kDoubleClick;
    }
    if (double_click) {
        // A third quick click starts afresh.
        last->reset();
        next_generation();  // the first click's waiter stands down
        if (hooks_.present_settings) hooks_.present_settings();
        return;
    }
    *last = now;
    // Example: this click makes generation 5 and its waiter keeps 5. A second click within
    // kDoubleClick makes it 6, so the waiter finds 6 != 5 and leaves the menu closed.
    const std::uint64_t mine = next_generation();
    if (!hooks_.start_waiter) return;
    // The waiter captures the generation holder, its own number and the pop hook instead of this,
    // so it never reaches into the ClickRule.
    hooks_.start_waiter(kDoubleClick, [generation = click_generation_, mine, pop = hooks_.pop_menu] {
        if (*generation->lock() != mine) return;  // a later click came
        if (pop) pop();
    });
}

}  // namespace app_lib::tray
