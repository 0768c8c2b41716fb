/*
 * Brings windows to the front in two ways: settings go through the switcher's overlay and then get
 * their vibrancy, while present_window takes a label and uses plain Qt calls.
 */
#include "app_lib/present.hpp"

#include <string>

#include "app_lib/shell.hpp"
#include "app_lib/switcher_shell.hpp"
#include "applog/log.hpp"
#include "switcher/overlay.hpp"

namespace app_lib {

void present_settings(App& app) {
    applog::log_line("korvel[lib]: present_settings() called");
    const auto shell = switcher_shell(app);
    switcher::overlay::present_over_everything(shell, "settings", [] { return true; });
    // Again on every presentation, even when the presentation gave up.
    switcher::overlay::apply_window_vibrancy(*shell, "settings");
}

void present_window(App& app, std::string_view label) {
    // Qt widgets may only be touched on the main thread; a call from another one is logged and
    // dropped, not passed on.
    if (!app.main_queue().is_main_thread()) {
        applog::log_line("korvel[shell]: present_window(" + std::string(label) + ") ABORT -- not on the main thread");
        return;
    }
    WebWindow* window = app.window(label);
    if (window == nullptr) {
        applog::log_line("korvel[shell]: present_window(" + std::string(label) + ") ABORT -- no such window");
        return;
    }
    // Shown first, because raising and activating are meant for a visible window.
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace app_lib
