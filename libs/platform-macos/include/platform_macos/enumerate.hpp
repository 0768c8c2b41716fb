#pragma once
// One enumeration of the running regular applications and their windows on
// every Space, and the functions that describe one application.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <switcher_core/image_ref.hpp>
#include <switcher_core/raw.hpp>

#include <platform_macos/launch_args.hpp>
#include <platform_macos/window_cache.hpp>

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

// The result of one enumeration. It owns the elements of its Window targets;
// it stays on the thread that made it.
struct WindowSnapshot {
  std::vector<switcher_core::raw::RawApp> apps;
  std::map<std::string, ActivationTarget> activation;

  // Entry id -> ActivationInfo. A Window target whose element no longer
  // reports a window number is left out.
  ActivationDirectory activation_directory() const;
};

// The Chromium-family bundle identifiers whose "AXUnknown" windows are
// auxiliary (exact, case-sensitive).
bool is_chromium_bundle_id(std::string_view bundle_id);

// Runs one enumeration on the calling thread.
WindowSnapshot enumerate_inner();

// The browser profile hint from the launch arguments of a process.
std::optional<switcher_core::raw::LaunchProfileHint> launch_profile_hint_for_pid(std::int32_t pid);

// Empties the icon cache; tests start from a known state with it.
void clear_icon_cache();

}  // namespace platform_macos::enumerate
