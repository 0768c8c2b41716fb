#include "app_lib/run.hpp"

namespace app_lib {

// The program's commands. None is registered yet, so every name gets the
// shell's "Command <name> not found".
bridge::CommandRouter command_router(App&) {
    return [](bridge::Invocation&) { return false; };
}

}  // namespace app_lib
