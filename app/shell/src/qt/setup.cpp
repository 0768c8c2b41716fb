#include "app_lib/run.hpp"
#include "app_lib/update_commands.hpp"

namespace app_lib {

// Turns the started shell into a running switcher. What it starts (the
// watchdog, the panels, the settings file, the controller, the status-bar
// icon, the permission thread, the update check) is added here as those parts
// are built; until then the shell runs with its windows hidden and nothing
// else started.
std::optional<std::string> setup_step(App& app) {
    // Last: the update state, then its periodic check.
    start_program_updates(app);
    return std::nullopt;
}

}  // namespace app_lib
