#pragma once
// Where the running program is installed, found once at start-up: after an
// install has swapped the folder, the running executable's own link points at
// the removed copy.

#include <filesystem>
#include <string>
#include <vector>

#include "updates/outcome.hpp"

namespace updates {

struct InstallLocation {
    std::filesystem::path app_dir;     // the folder an update replaces
    std::filesystem::path executable;  // what a restart runs
};

// The executable's folder, or the application bundle around it when it sits in
// "<name>.app/Contents/MacOS".
InstallLocation location_of_executable(const std::filesystem::path& executable);

// The running program's location.
Outcome<InstallLocation> locate_running_program();

// Starts the executable found at start-up anew, as its own process in a session
// of its own, with these arguments (without the program name) and no descriptor
// of this process but the standard three. Waits for nothing.
MaybeError relaunch(const InstallLocation& location, const std::vector<std::string>& args);

}  // namespace updates
