#pragma once
// The window server's Spaces and the windows on them, through its private
// functions; each query degrades to an empty answer when a function is missing.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "macos_sys/core_foundation.hpp"
#include "macos_sys/owned.hpp"
#include "macos_sys/window_server_private.hpp"
#include "platform_macos/sync.hpp"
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

// The size of an ordinary application window: wider than 100 and taller
// than 50 points (a size that is not a number fails).
bool is_ordinary_size(const Rect& bounds);
// Ordinary application windows only: level 0 and an ordinary size.
bool passes_level_and_size(const WindowServerWindow& window);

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

// The main display's UUID as a platform string; empty when it has none.
sys::CFRef<sys::CFStringRef> main_display_uuid_string();

// The current Space of the main display. The window server answers 0 when it
// has none for the display; no Space has that id, so 0 means none.
std::optional<std::uint64_t> current_space_id(sys::CGSConnectionID cid, sys::CFStringRef main_uuid);

// Every "id64" of a display's "Spaces" that reads as a signed 64-bit integer.
std::vector<std::uint64_t> display_space_ids(sys::CFTypeRef display);

// The raw Space types seen so far, under the lock "space kind log": each is
// logged the first time.
using SpaceKindLog = sync::Mutex<std::set<std::int32_t>>;

// The kind of a Space; Unknown(-1) without CGSSpaceGetType.
SpaceKind space_kind(SpaceKindLog& log, sys::CGSConnectionID cid, std::uint64_t space_id);

}  // namespace platform_macos::cgs
