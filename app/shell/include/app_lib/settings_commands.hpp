#pragma once
// The settings commands: a get and a set command for each of the eight
// settings of the settings window. The live values are the controller's
// (the managed switcher::platform::SwitcherHandle) and the two process-wide
// browser-tab flags; every set command stores its value, then rewrites the
// whole settings file from all current values. The two shortcut commands
// check the shortcuts against each other and restart the keyboard tap before
// anything is stored.

#include <optional>
#include <string>

#include "app_lib/commands.hpp"
#include "app_lib/settings_file.hpp"
#include "switcher/handle.hpp"

namespace app_lib::commands {

// Every current value, as the settings file holds them; each read under its
// own lock, one after the other.
config::PersistedSettings current_settings(const switcher::platform::SwitcherHandle& handle);

// Rewrites `file` from the current values (gathered under the file's save
// lock, so a later save never loses to an earlier one); the error text, or none.
std::optional<std::string> save_current(const switcher::platform::SwitcherHandle& handle, config::SettingsFile& file);

// The settings window's size after a resize (none: maximized or full
// screen): stored in the controller, then the file rewritten from every
// current value; the save's error text, or none.
std::optional<std::string> save_settings_window_size(switcher::platform::SwitcherHandle& handle,
                                                     std::optional<switcher::platform::WindowSize> size,
                                                     config::SettingsFile& file = config::settings_file());

// The sixteen settings commands, saving to `file`.
void add_settings_commands(Router& router, config::SettingsFile& file = config::settings_file());

}  // namespace app_lib::commands
