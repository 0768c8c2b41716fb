#include <QGuiApplication>
#include <QScreen>

#include "app_lib/run.hpp"
#include "app_lib/settings_file.hpp"
#include "app_lib/sysevents.hpp"
#include "app_lib/update_commands.hpp"

// Qt's `emit` macro would swallow the controller shell's method of that name.
#pragma push_macro("emit")
#undef emit
#include "switcher/worker.hpp"
#pragma pop_macro("emit")

namespace app_lib {
namespace {

// The saved outer size of the settings window, in physical pixels, set
// before it is first shown; then the window is centred on its screen.
void restore_settings_window_size(App& app, const std::optional<config::WindowSize>& size) {
    WebWindow* window = app.window("settings");
    if (!size || window == nullptr) return;
    const double scale = window->devicePixelRatioF() > 0 ? window->devicePixelRatioF() : 1.0;
    window->resize(static_cast<int>(size->width / scale), static_cast<int>(size->height / scale));
    const QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    QRect frame(QPoint(), window->frameGeometry().size());
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

}  // namespace

// Turns the started shell into a running switcher, once, on the main thread.
std::optional<std::string> setup_step(App& app) {
    sysevents::macos::observe();

    const config::PersistedSettings settings = config::load_settings();
    // Written before the worker that reads them starts.
    switcher::worker::include_browser_tabs_in_search().store(settings.include_browser_tabs_in_search);
    switcher::worker::show_browser_tabs_under_windows().store(settings.show_browser_tabs_under_windows);

    restore_settings_window_size(app, settings.settings_window_size);

    // Last: the update state, then its periodic check.
    start_program_updates(app);
    return std::nullopt;
}

}  // namespace app_lib
