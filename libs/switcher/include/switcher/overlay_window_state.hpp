#pragma once
// One line with the overlay window's AppKit state, for reading a log after
// the fact: which Spaces it joins, its level and whether it shows.

#include <string_view>

#include "switcher/shell.hpp"

namespace switcher::overlay {

// Logs "korvel[overlay]: log_window_state(<label>) -- ..." for the window
// "main": its collection behaviour, level, visibility and whether it is on
// the active Space, or why its NSWindow could not be had. Main thread.
void log_window_state(shell::Shell& shell, std::string_view label);

}  // namespace switcher::overlay
