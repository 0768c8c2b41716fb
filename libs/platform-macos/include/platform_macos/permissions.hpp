#pragma once
// The Accessibility permission request.

namespace platform_macos::permissions {

// Asks whether this process is trusted for accessibility, with the system's
// prompt shown when it is not (the call does not wait for the user).
bool request_trust();

}  // namespace platform_macos::permissions
