#pragma once
// The workspace observers: the active Space changed, an application was
// activated, launched or terminated. Each asks the daemon for a workspace
// refresh.

#include "platform_macos/daemon.hpp"

namespace platform_macos::daemon {

// Registers the four workspace notifications, each block with its own copy
// of `cache`; the registrations last for the life of the process. An
// activation also records the frontmost application in the histories; a
// launch or a termination reconciles the accessibility observers. Main
// thread only.
void install_workspace_observers(const DaemonCache& cache);

}  // namespace platform_macos::daemon
