#include <QGuiApplication>
#include <QScreen>

#include "app_lib/app_icon.hpp"
#include "app_lib/commands.hpp"
#include "app_lib/run.hpp"
#include "app_lib/settings_file.hpp"
#include "app_lib/settings_window_handler.hpp"
#include "app_lib/status_bar.hpp"
#include "app_lib/switcher_shell.hpp"
#include "app_lib/sysevents.hpp"
#include "app_lib/update_commands.hpp"

// Qt's `emit` macro would swallow the controller shell's method of that name.
#pragma push_macro("emit")
#undef emit
#include "switcher/handle.hpp"
#include "switcher/overlay.hpp"
#include "switcher/overlay_window_state.hpp"
#include "switcher/platform_permissions.hpp"
#include "switcher/worker.hpp"
#pragma pop_macro("emit")

namespace app_lib {
namespace {

constexpr std::string_view kPanels[] = {"main", "settings", "live_preview"};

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

switcher::platform::InitialSettings initial_settings(const config::PersistedSettings& settings) {
    switcher::platform::InitialSettings initial;
    initial.config = settings.grouping;
    initial.binding = settings.hotkey_binding;
    initial.lane_bindings = settings.lane_bindings;
    initial.show_settings_entry = settings.show_settings_entry_in_switcher;
    initial.show_preview_popover = settings.show_preview_popover;
    initial.enable_spaces_layer = settings.enable_spaces_layer;
    if (settings.settings_window_size)
        initial.settings_window_size =
            switcher::platform::WindowSize{settings.settings_window_size->width, settings.settings_window_size->height};
    return initial;
}

}  // namespace

// Turns the started shell into a running switcher, once, on the main thread.
// The steps keep their order: each one relies on what the earlier ones set up.
std::optional<std::string> setup_step(App& app) {
    const std::shared_ptr<SwitcherShell> shell = switcher_shell(app);

    // Sleep, wake and screen-lock lines.
    sysevents::macos::observe();

    // No Dock icon and no application menu; from here on the controller
    // decides. A refusal changes nothing the switcher needs.
    (void)shell->set_activation_policy(sys::NSApplicationActivationPolicyAccessory);

    set_app_icon();

    // The three windows become panels; each call logs its own outcome.
    for (const std::string_view label : kPanels) switcher::overlay::convert_window_to_panel(*shell, label);
    for (const std::string_view label : kPanels)
        switcher::overlay::configure_window_collection_behavior_early(*shell, label);

    // Settings, then the controller. The two flags are written before the
    // worker that reads them starts.
    const config::PersistedSettings settings = config::load_settings();
    switcher::worker::include_browser_tabs_in_search().store(settings.include_browser_tabs_in_search);
    switcher::worker::show_browser_tabs_under_windows().store(settings.show_browser_tabs_under_windows);
    const std::shared_ptr<switcher::platform::SwitcherHandle> handle =
        switcher::platform::SwitcherHandle::init(shell, initial_settings(settings));
    // The commands reach the running controller and its keyboard tap.
    commands::ManagedState& state = commands::program_router().state();
    state.manage(handle);
    state.manage(handle->gestures());
    // An overlay page that starts listening while a session is open (it was
    // still loading, or reloaded) is sent that session again.
    app.bridge().on_listen([tx = handle->worker_tx()](const std::string& label, const std::string& event) {
        if (label == switcher::shell::overlay_window && event == switcher::dto::state_event)
            (void)tx.send(switcher::worker::PageListening{});
    });

    // The update state; its periodic check starts last.
    const std::shared_ptr<UpdatesState> updates = start_program_updates(app);

    // The status-bar icon and its menu; one that cannot be made fails the setup.
    if (auto error = setup_tray(app)) return error;

    restore_settings_window_size(app, settings.settings_window_size);
    switcher::overlay::apply_window_vibrancy(*shell, "settings");

    // Close hides, moves and resizes keep the live preview docked, the
    // settled size is saved; with a fresh resize generation.
    attach_settings_window_events(app);

    switcher::overlay::log_window_state(*shell, "end of .setup()");

    // Asks for what the keyboard tap lacks, then retries it, on its own thread.
    switcher::platform::ensure_permissions_then_retry(handle->gestures());

    start_periodic_update_check(*updates);
    return std::nullopt;
}

}  // namespace app_lib
