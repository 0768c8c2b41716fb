#pragma once
// The combined Space snapshot the refresh daemon publishes and start-up
// takes once.

#include <vector>

#include "platform_macos/cgs_spaces.hpp"
#include "platform_macos/enumerate_spaces.hpp"

namespace platform_macos::daemon {

struct SpacesAndWindows {
    std::vector<cgs::SpaceInfo> spaces;
    cgs::SpaceWindowsMap space_windows;  // empty unless windows were asked for
};

// The Spaces of every display and, with `include_windows`, the windows on each.
SpacesAndWindows spaces_and_windows_snapshot(cgs::SpaceKindLog& space_kind_log, bool include_windows,
                                             const cgs::KnownTitles& known_titles,
                                             const enumerate::SpaceListingSources& sources = {});

}  // namespace platform_macos::daemon
