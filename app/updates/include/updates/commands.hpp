#pragma once
// The update commands of the pages. Each answers with the whole status; only a
// channel that is unknown or could not be saved is an error. The three that
// wait on the network are meant to run as tasks, off the main thread.

#include <string>
#include <string_view>

#include "updates/check.hpp"

namespace updates::commands {

inline constexpr std::string_view kCheckForUpdates = "check_for_updates";
inline constexpr std::string_view kSetUpdateChannel = "set_update_channel";
inline constexpr std::string_view kDownloadAndInstallUpdate = "download_and_install_update";
inline constexpr std::string_view kGetUpdateStatus = "get_update_status";

// One check; waits for a check or an installation that is running.
UpdateStatus check_for_updates(const UpdatesApp& app, const UpdatesHandle& handle);

// Saves the channel; when it changed, announces it, checks it and installs a
// newer release found there. Unknown and unsaved channels are errors that leave
// the status as it was and run no check.
Outcome<UpdateStatus> set_update_channel(const UpdatesApp& app, const UpdatesHandle& handle, std::string_view channel);

UpdateStatus download_and_install_update(const UpdatesApp& app, const UpdatesHandle& handle);

// The status now, without waiting for a running check or installation.
UpdateStatus get_update_status(const UpdatesHandle& handle);

// "unknown update channel \"beta\" - expected one of: stable, dev, canary".
std::string unknown_channel_error(std::string_view channel);

// The text in double quotes with backslash escapes for quotes, backslashes and
// control characters ("\n", "\t", "\r", "\0", others as "\u{1b}").
std::string debug_quoted(std::string_view text);

}  // namespace updates::commands
