#include "app_lib/app_commands.hpp"
#include "app_lib/commands.hpp"
#include "app_lib/live_preview_window.hpp"
#include "app_lib/run.hpp"
#include "app_lib/settings_commands.hpp"
#include "app_lib/settings_preview_commands.hpp"
#include "app_lib/switcher_shell.hpp"
#include "app_lib/update_commands.hpp"
#include "macos_sys/appkit_windows.hpp"
#include "switcher/overlay.hpp"

namespace app_lib {

// The program's commands, registered with the program's router.
bridge::CommandRouter command_router(App& app) {
    commands::Router& router = commands::program_router();
    commands::AppHost host;
    host.version = std::string(app.config().identity->version);
    host.hide_window = [&app](std::string_view label) {
        WebWindow* window = app.window(label);
        if (window == nullptr) return false;
        window->hide();
        return true;
    };
    host.window_visible = [&app](std::string_view label) {
        const WebWindow* window = app.window(label);
        return window != nullptr && window->isVisible();
    };
    host.set_activation_policy = [](sys::NSApplicationActivationPolicy policy) {
        sys::NSApp_setActivationPolicy(policy);
    };
    host.restart = [&app] { return app.restart(); };
    commands::add_app_commands(router, std::move(host));
    commands::add_permission_commands(router);
    commands::add_settings_commands(router);
    commands::add_settings_preview_commands(router);
    add_live_preview_commands(router, app);
    // How far below the screen's top the overlay's content starts; asked of
    // the main thread, which answers within a short bound or counts as 0.
    router.add_async("overlay_safe_top", [&app](commands::Call&) -> commands::Json {
        return switcher::overlay::overlay_safe_top_command(switcher_shell(app));
    });
    commands::add_update_commands(router);
    return router.bridge_router();
}

}  // namespace app_lib
