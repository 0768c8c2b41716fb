#pragma once
// Download and installation of the channel's newest release: asked for again,
// downloaded with its progress in the status, verified and installed in place
// of the application on disk. The running program keeps its version until it
// is restarted.

#include "updates/check.hpp"

namespace updates {

// Under the check lock. Answers a status already "downloading" unchanged;
// otherwise ends in "readyToRestart", naming the release that was installed, or
// in "error". Every way out, an exception included, ends in one of those and
// releases the check lock.
UpdateStatus install_available_update(const UpdatesApp& app, const UpdatesHandle& handle);

}  // namespace updates
