#pragma once
// The update subsystem in the shell: its managed state, its start in the
// setup step and its four commands on the program's router.

#include <memory>

#include "app_lib/commands.hpp"
#include "updates/check.hpp"
#include "updates/handle.hpp"
#include "updates/periodic.hpp"

namespace app_lib {

// What the update commands take from the managed state.
struct UpdatesState {
    updates::UpdatesApp app;
    updates::UpdatesHandle handle;
    // The periodic check, started last; none in tests that start no task.
    std::unique_ptr<updates::PeriodicCheck> periodic;
};

// Creates the update state for the running version (forgetting an announced
// version it has reached), registers it with the router and starts the
// periodic check when asked to. Emits nothing.
std::shared_ptr<UpdatesState> start_updates(commands::Router& router, updates::UpdatesApp app, bool periodic = true);

// Starts the periodic check of a registered state; it runs for the life of the process.
void start_periodic_update_check(UpdatesState& state);

class App;

// The setup step's part: the updater service for the installed program, then
// the update state on the program's router, without its periodic check,
// which the setup step starts last.
std::shared_ptr<UpdatesState> start_program_updates(App& app);

}  // namespace app_lib

namespace app_lib::commands {

// "check_for_updates", "set_update_channel" and "download_and_install_update"
// as tasks of the runtime, "get_update_status" at once.
void add_update_commands(Router& router);

}  // namespace app_lib::commands
