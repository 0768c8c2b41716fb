/*
 * Starts the updater and offers it to the page as router commands. start_updates puts an
 * UpdatesState into the router's state, and the command bodies look it up there on each call, so
 * it has to run before the first command does. Each command answers with an update status turned
 * into Json.
 */
#include "app_lib/update_commands.hpp"

#include "updates/commands.hpp"
#include "updates/status.hpp"

namespace app_lib {

std::shared_ptr<UpdatesState> start_updates(commands::Router& router, updates::UpdatesApp app, bool periodic) {
    updates::UpdatesHandle handle = updates::create_update_state(*app.host, app.running_version);
    // periodic stays null unless the check task is started, either just below or by a later call
    // to start_periodic_update_check.
    auto state = std::make_shared<UpdatesState>(UpdatesState{app, handle, nullptr});
    router.state().manage(state);
    if (periodic) start_periodic_update_check(*state);
    return state;
}

void start_periodic_update_check(UpdatesState& state) {
    state.periodic = updates::spawn_update_check_task(state.app, state.handle);
}

}  // namespace app_lib

namespace app_lib::commands {
namespace {

// The page reads the status by its keys.
Json answer(const updates::UpdateStatus& status) { return Json(updates::to_json(status)); }

}  // namespace

void add_update_commands(Router& router) {
    namespace update = updates::commands;
    router.add_async(std::string(update::kCheckForUpdates), [](Call& call) {
        const UpdatesState& s = call.state<UpdatesState>("state");
        return answer(update::check_for_updates(s.app, s.handle));
    });
    router.add_async(std::string(update::kSetUpdateChannel), [](Call& call) {
        const UpdatesState& s = call.state<UpdatesState>("state");
        const std::string channel = call.text("channel");
        auto status = update::set_update_channel(s.app, s.handle, channel);
        // A failed channel change is thrown as a CommandError, so the caller gets an error and not
        // a status.
        if (!status.ok()) throw CommandError{status.error()};
        return answer(status.value());
    });
    router.add_async(std::string(update::kDownloadAndInstallUpdate), [](Call& call) {
        const UpdatesState& s = call.state<UpdatesState>("state");
        return answer(update::download_and_install_update(s.app, s.handle));
    });
    // Needs only the handle, not the app, and is the one command here registered with add instead
    // of add_async.
    router.add(std::string(update::kGetUpdateStatus), [](Call& call) {
        const UpdatesState& s = call.state<UpdatesState>("state");
        return answer(update::get_update_status(s.handle));
    });
}

}  // namespace app_lib::commands
