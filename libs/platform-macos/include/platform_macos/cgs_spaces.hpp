#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "macos_sys/accessibility.hpp"
#include "macos_sys/appkit.hpp"
#include "macos_sys/owned.hpp"
#include "macos_sys/window_server_private.hpp"
#include "switcher_core/image_ref.hpp"
#include "switcher_core/raw.hpp"

namespace platform_macos::cgs {

using switcher_core::raw::RawApp;
using switcher_core::raw::Rect;

// The kind of a Space; Unknown carries the window server's raw type.
class SpaceKind {
public:
    enum class Tag { User, Fullscreen, System, Unknown };

    static SpaceKind user() { return SpaceKind(Tag::User, 0); }
    static SpaceKind fullscreen() { return SpaceKind(Tag::Fullscreen, 1); }
    static SpaceKind system() { return SpaceKind(Tag::System, 2); }
    static SpaceKind unknown(std::int32_t raw) { return SpaceKind(Tag::Unknown, raw); }
    // The kind the window server's raw Space type stands for.
    static SpaceKind from_raw(std::int32_t raw);

    Tag tag() const { return tag_; }
    // The raw value of an Unknown kind.
    std::optional<std::int32_t> unknown_raw() const {
        return tag_ == Tag::Unknown ? std::optional<std::int32_t>(raw_) : std::nullopt;
    }
    // "User", "Fullscreen", "System" or "Unknown(-1)".
    std::string to_string() const;

    bool operator==(const SpaceKind& other) const {
        return tag_ == other.tag_ && (tag_ != Tag::Unknown || raw_ == other.raw_);
    }

private:
    SpaceKind(Tag tag, std::int32_t raw) : tag_(tag), raw_(raw) {}
    Tag tag_;
    std::int32_t raw_;
};

struct SpaceInfo {
    std::string display_identifier;
    SpaceKind kind = SpaceKind::unknown(-1);
    std::uint64_t id = 0;
    // The current Space of the main display; other displays' Spaces never are.
    bool is_current = false;
    bool operator==(const SpaceInfo&) const = default;
};

// A window as the window server's window query describes it.
struct WindowServerWindow {
    std::optional<std::string> title;
    Rect bounds;
    std::uint32_t window_id = 0;
    std::int32_t pid = 0;
    std::int32_t level = 0;
    bool operator==(const WindowServerWindow&) const = default;
};

// Space id -> the applications with windows on it, each carrying only those windows.
using SpaceWindowsMap = std::map<std::uint64_t, std::vector<RawApp>>;
// Window entry id (the window number in decimal) -> title, from the latest enumeration.
using KnownTitles = std::map<std::string, std::string, std::less<>>;

// Ordinary application windows only: level 0, wider than 100 and taller than
// 50 points (a size that is not a number fails).
bool passes_level_and_size(const WindowServerWindow& window);

// ---- window-server queries (each degrades to an empty answer when a function is missing)

// The windows the window server describes, in its iteration order.
std::vector<WindowServerWindow> query_windows(sys::CGSConnectionID cid, const std::vector<std::uint32_t>& window_ids);

struct SpaceIdsAndCurrent {
    std::vector<std::uint64_t> space_ids;  // every display, in display then Space order
    std::optional<std::uint64_t> current;  // the main display's current Space
};
SpaceIdsAndCurrent all_space_ids_and_current(sys::CGSConnectionID cid);

// Window numbers the window server lists for the given Spaces, in its order.
std::vector<std::uint32_t> window_ids_for_spaces(sys::CGSConnectionID cid, const std::vector<std::uint64_t>& space_ids);

// Window-server names of those windows whose name is not blank.
std::map<std::uint32_t, std::string> window_names_by_id(const std::set<std::uint32_t>& window_ids);

// The connection of this process; none when the function is missing.
std::optional<sys::CGSConnectionID> main_connection_id();

}  // namespace platform_macos::cgs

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

// The windows-per-Space map of the given Spaces.
SpaceWindowsMap windows_for_spaces_inner(sys::CGSConnectionID cid, const std::vector<std::uint64_t>& space_ids,
                                         const KnownTitles& known_titles, const SpaceListingSources& sources);

}  // namespace platform_macos::enumerate

namespace platform_macos::daemon {

struct SpacesAndWindows {
    std::vector<cgs::SpaceInfo> spaces;
    cgs::SpaceWindowsMap space_windows;  // empty unless windows were asked for
};

// The Spaces of every display and, with `include_windows`, the windows on each.
SpacesAndWindows spaces_and_windows_snapshot(bool include_windows, const cgs::KnownTitles& known_titles,
                                             const enumerate::SpaceListingSources& sources = {});

}  // namespace platform_macos::daemon
