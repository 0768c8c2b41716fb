#include "app_lib/run.hpp"

namespace app_lib {

// Turns the started shell into a running switcher. What it starts (the
// watchdog, the panels, the settings file, the controller, the status-bar
// icon, the permission thread, the update check) is added here as those parts
// are built; until then the shell runs with its windows hidden and nothing
// else started.
std::optional<std::string> setup_step(App&) { return std::nullopt; }

}  // namespace app_lib
