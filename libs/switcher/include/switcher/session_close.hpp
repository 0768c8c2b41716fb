#pragma once
// The end of a switch session: the target of the selection is brought
// forward on a short-lived thread of its own (the settings window on the
// main queue), and the overlay closes at once: hidden, the diagnostic dump
// written, the closed snapshot sent.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform_macos/browser_tabs.hpp"
#include "platform_macos/daemon.hpp"
#include "switcher/shell.hpp"
#include "switcher_core/state.hpp"

namespace switcher::session_close {

using platform_macos::daemon::DaemonCache;
using switcher_core::state::SwitcherState;

// Runs on the worker thread, which has already moved the generation on:
// starts the activation of the state's target, hides the overlay, writes the
// dump and sends the closed snapshot; never waits for the activation.
void activate_state_and_close(const std::shared_ptr<shell::Shell>& shell, const DaemonCache& daemon,
                              SwitcherState state);

// The selection's target: from the selected entry of the current row down
// through first children, stopping at a leaf, a Space, a window that carries
// its tabs or an empty group. None when the selection is past the row's end.
std::optional<std::string> target_id(const SwitcherState& state);

// The Space id of "space::<id>": an optional plus sign, then decimal digits
// only, within 64 bits.
std::optional<std::uint64_t> parse_space_id(std::string_view text);

// The script that selects tab `item 2 of argv` of the browser window whose id
// is `item 1 of argv` and brings it to the front. Built from the browser
// table's own row: nothing from outside goes into the script's text.
std::string tab_switch_script(const platform_macos::browser_tabs::Browser& browser);

// The bodies of the activation threads, run on the calling thread.
// Switches `display` to the Space.
void switch_space(const std::string& display_identifier, std::uint64_t space_id);
// Selects the tab through the browser's scripting.
void switch_tab(const std::string& bundle_id, const std::string& window_id, std::uint64_t tab_index);
// Activates an application or window entry, from the daemon's published
// directory or, for an id it does not hold, through the daemon.
void activate_entry(const std::string& id, const DaemonCache& daemon);

// How the activation threads are started: detached unnamed threads unless a
// test installs its own starter. Returns the previous starter.
using ThreadStarter = std::function<void(std::function<void()> body)>;
ThreadStarter set_activation_thread_starter(ThreadStarter starter);

}  // namespace switcher::session_close
