// The update subsystem's view of the running shell.

#include "applog/log.hpp"
#include "app_lib/shell.hpp"
#include "app_lib/update_commands.hpp"
#include "updates/updater.hpp"

namespace app_lib {
namespace {

class ShellUpdatesHost final : public updates::Host {
public:
    explicit ShellUpdatesHost(App& app) : app_(app) {}

    void emit_to_pages(std::string_view event, const nlohmann::ordered_json& payload) override {
        // As text, so the pages get the status's keys in its order.
        app_.emit_all_text(std::string(event), payload.dump());
    }

    void notify(const std::string& title, const std::string& body) override {
        App* app = &app_;
        app_.main_queue().post([app, title, body] { app->notify(title, body); });
    }

private:
    App& app_;
};

}  // namespace

std::shared_ptr<UpdatesState> start_program_updates(App& app) {
    const std::string version(app.config().identity->version);
    const auto location = updates::locate_running_program();
    if (location.ok())
        app.updater = std::make_shared<updates::HttpUpdaterService>(updates::default_updater_settings(version),
                                                                    location.value());
    else
        applog::log_line("korvel[updates]: " + location.error());
    // Lives as long as the process, like the tasks that use it.
    static auto* host = new ShellUpdatesHost(app);
    updates::UpdatesApp updates_app;
    updates_app.host = host;
    updates_app.service = app.updater;
    updates_app.running_version = version;
    return start_updates(commands::program_router(), std::move(updates_app), false);
}

}  // namespace app_lib
