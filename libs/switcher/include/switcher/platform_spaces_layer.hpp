#pragma once
// The Spaces layer: one entry per desktop Space, labelled with a short summary
// of what is on it and holding that Space's applications and windows, built
// from what the refresh daemon last published.

#include <string>
#include <vector>

#include "platform_macos/daemon.hpp"
#include "switcher_core/entry.hpp"
#include "switcher_core/raw.hpp"

namespace switcher::platform {

// The entries of the "Spaces" mode group, in Space order; system Spaces are
// left out. Reads the daemon's snapshots only; never fails.
std::vector<switcher_core::entry::Entry> build_spaces_children(const platform_macos::daemon::DaemonCache& daemon,
                                                               const switcher_core::raw::GroupingConfig& config,
                                                               const switcher_core::raw::ProfileClassifiers& classifiers);

// The summary a Space entry is labelled with, from the Space's entries:
// "Empty", the one entry's label, or the first three and "+n" for the rest.
std::string space_label(const std::vector<switcher_core::entry::Entry>& entries);

}  // namespace switcher::platform
