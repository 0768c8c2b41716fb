#pragma once
// What the status-bar icon decides: its menu, and which left clicks are
// single clicks (the menu pops up under the icon 350 ms later, unless another
// click came) and which are double clicks (the settings window, at once).
// The Qt shell builds the icon around it (setup_tray); tests drive the rule
// with a clock and waiters of their own.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "macos_sys/host/clock.hpp"
#include "platform_macos/sync.hpp"

namespace app_lib::tray {

inline constexpr std::string_view kSettingsId = "settings";
inline constexpr std::string_view kQuitId = "quit";
inline constexpr std::string_view kTooltip = "Korvel";

// The menu, top to bottom; an item without an id is a separator.
struct MenuItem {
    std::string_view id;
    std::string_view text;
};
inline constexpr std::array<MenuItem, 3> kMenu = {
    MenuItem{kSettingsId, "Switcher Settings\u2026"},
    MenuItem{{}, {}},
    MenuItem{kQuitId, "Quit Korvel"},
};

// The PNG stored in the program: 44 x 44 pixels, 8-bit RGBA, drawn as a
// template image.
std::string_view icon_png();

// A second left click strictly sooner than this is a double click.
inline constexpr std::chrono::milliseconds kDoubleClick{350};

using LogLine = std::function<void(std::string_view)>;

// What happened at the icon, as the status-bar service reports it.
enum class EventKind : std::uint8_t { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton : std::uint8_t { Left, Right, Middle };
enum class ButtonState : std::uint8_t { Up, Down };
struct TrayEvent {
    EventKind kind = EventKind::Click;
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Up;
};
// "Click { button: Left, button_state: Up }", for the log.
std::string debug_text(const TrayEvent& event);

// The menu's handler: "quit" asks for the exit with status 0, "settings"
// presents the settings window; every id is logged first.
struct MenuHooks {
    std::function<void(int status)> exit;
    std::function<void()> present_settings;
    LogLine log;
};
void on_menu_event(std::string_view id, const MenuHooks& hooks);

struct ClickHooks {
    // The monotonic clock that stops while the machine sleeps; the host's by default.
    std::function<sys::host::Instant()> now;
    // Starts the single-click waiter: `body` runs on a thread of its own once
    // `after` has passed.
    std::function<void(std::chrono::nanoseconds after, std::function<void()> body)> start_waiter;
    // Pops the menu up under the icon; called from the waiter's thread and
    // returns once the main thread has done it.
    std::function<void()> pop_menu;
    // Main thread.
    std::function<void()> present_settings;
    LogLine log;
};

// The click handler, on the main thread; waiters share its click counter.
class ClickRule {
public:
    explicit ClickRule(ClickHooks hooks);
    ClickRule(const ClickRule&) = delete;
    ClickRule& operator=(const ClickRule&) = delete;

    void on_event(const TrayEvent& event);

    // Accepted left clicks so far, single or double.
    std::uint64_t click_generation() const;

private:
    using Generation = platform_macos::sync::Mutex<std::uint64_t>;

    std::uint64_t next_generation();

    ClickHooks hooks_;
    platform_macos::sync::Mutex<std::optional<sys::host::Instant>> last_click_{"last_click"};
    std::shared_ptr<Generation> click_generation_ = std::make_shared<Generation>("click_generation", 0);
};

}  // namespace app_lib::tray
