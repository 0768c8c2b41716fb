#pragma once
// One enumeration of the running regular applications and their windows on
// every Space, and the functions that describe one application.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <switcher_core/image_ref.hpp>
#include <switcher_core/raw.hpp>

#include "macos_sys/appkit.hpp"
#include "platform_macos/launch_args.hpp"
#include "platform_macos/spaces.hpp"
#include "platform_macos/sync.hpp"
#include "platform_macos/window_cache.hpp"

namespace platform_macos::enumerate {

// How to bring one entry forward.
struct ActivationTarget {
  struct App {
    std::int32_t pid = 0;
  };
  // A window found through the accessibility interface on the current Space.
  struct Window {
    std::int32_t pid = 0;
    SendElement element;
  };
  // A window found through the window server on another Space.
  struct OffSpace {
    std::int32_t pid = 0;
    std::uint32_t window_number = 0;
  };
  std::variant<App, Window, OffSpace> value;
};

// The shareable form of an activation target.
struct ActivationInfo {
  struct App {
    std::int32_t pid = 0;
    bool operator==(const App&) const = default;
  };
  struct Window {
    std::int32_t pid = 0;
    std::uint32_t window_number = 0;
    bool operator==(const Window&) const = default;
  };
  std::variant<App, Window> value;
  bool operator==(const ActivationInfo&) const = default;
};

using ActivationDirectory = std::map<std::string, ActivationInfo>;

// The result of one enumeration. It owns the elements of its Window targets
// and stays on the thread that made it.
struct WindowSnapshot {
  std::vector<switcher_core::raw::RawApp> apps;  // most recently used first
  std::map<std::string, ActivationTarget> activation;

  // Entry id -> ActivationInfo. A Window target whose element no longer
  // reports a window number is left out.
  ActivationDirectory activation_directory() const;
};

// Runs one enumeration on the calling thread.
WindowSnapshot enumerate_inner();

// The bundle identifier, or "pid:" and the process id.
std::string app_identifier(sys::NSRunningApplicationRef app, pid_t pid);
// The last path component of the executable; none when empty or unknown.
std::optional<std::string> app_executable_name(sys::NSRunningApplicationRef app);

struct FetchedIcon {
  ImageRef icon;
  // False for a generic placeholder (an application without a bundle whose
  // Dock tile could not be captured): it is fetched again next time.
  bool cacheable = false;
};
// The application's icon scaled to 160 pixels as PNG, with the Dock tile as
// the fallback for applications without a bundle.
FetchedIcon fetch_icon(sys::NSRunningApplicationRef app, const std::string& display_name);

inline constexpr std::uint32_t kIconSide = 160;

// Application id -> icon, filled by the enumeration and the Spaces listing,
// never emptied (tests aside).
using IconCache = std::map<std::string, ImageRef, std::less<>>;
sync::Mutex<IconCache>& icon_cache();

// The browser profile hint from the launch arguments of a process.
std::optional<LaunchProfileHint> launch_profile_hint_for_pid(pid_t pid);
// The most the process-argument area may hold before it is not read at all.
inline constexpr std::size_t kMaxProcargsBytes = 4u << 20;

// The Chromium-family bundle identifiers whose "AXUnknown" windows are
// auxiliary (exact, case-sensitive).
bool is_chromium_bundle_id(std::string_view bundle_id);

// The sources the per-Space listing takes from this module: the batched
// remote-token scan, launch hints, identifiers and the shared icon cache.
SpaceListingSources space_listing_sources();

}  // namespace platform_macos::enumerate
