#pragma once
// The windows on every Space, each attached to its running application.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "macos_sys/accessibility.hpp"
#include "macos_sys/appkit.hpp"
#include "macos_sys/owned.hpp"
#include "macos_sys/window_server_private.hpp"
#include "platform_macos/cgs_spaces.hpp"
#include "platform_macos/state.hpp"
#include "switcher_core/image_ref.hpp"
#include "switcher_core/raw.hpp"

namespace platform_macos::enumerate {

using cgs::KnownTitles;
using cgs::SpaceWindowsMap;
using switcher_core::image_ref::ImageRef;
using switcher_core::raw::LaunchProfileHint;

// Accessibility elements by window number, each owned by the map.
using WindowElementMap = std::map<std::uint32_t, sys::CFRef<sys::AXUIElementRef>>;

// What the per-Space listing takes from the application enumeration. A
// missing entry degrades: no elements (every window counts as without
// accessibility backing), no launch hint, no icon; identifiers and
// executable names fall back to the platform's own answers.
struct SpaceListingSources {
    // Elements of the given windows of one process (the batched remote-token scan).
    std::function<WindowElementMap(pid_t pid, const std::set<std::uint32_t>& window_ids)> window_elements;
    std::function<std::optional<LaunchProfileHint>(pid_t pid)> launch_profile_hint;
    std::function<std::string(sys::NSRunningApplicationRef app, pid_t pid)> app_identifier;
    std::function<std::optional<std::string>(sys::NSRunningApplicationRef app)> app_executable_name;
    // The icon through the shared icon cache, fetched and cached as the enumeration does.
    std::function<ImageRef(sys::NSRunningApplicationRef app, const std::string& app_id,
                           const std::string& display_name)>
        app_icon;
};

// The sources the enumeration itself uses: the batched remote-token scan,
// launch hints, identifiers and the icon cache of `state`, which must outlive them.
SpaceListingSources space_listing_sources(state::PlatformState& state);

// The windows-per-Space map of the given Spaces.
SpaceWindowsMap windows_for_spaces_inner(sys::CGSConnectionID cid, const std::vector<std::uint64_t>& space_ids,
                                         const KnownTitles& known_titles, const SpaceListingSources& sources);

}  // namespace platform_macos::enumerate
