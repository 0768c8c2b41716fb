#include "app_lib/app_commands.hpp"
#include "app_lib/commands.hpp"
#include "app_lib/run.hpp"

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
    host.restart = [&app] { return app.restart(); };
    commands::add_app_commands(router, std::move(host));
    commands::add_permission_commands(router);
    return router.bridge_router();
}

}  // namespace app_lib
