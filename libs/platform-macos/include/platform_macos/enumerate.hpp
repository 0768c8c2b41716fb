#pragma once
// One enumeration of the running regular applications and their windows on
// every Space, and the functions that describe one application.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "macos_sys/accessibility.hpp"
#include "macos_sys/appkit.hpp"
#include "platform_macos/cgs_spaces.hpp"
#include "platform_macos/state.hpp"
#include "platform_macos/window_cache.hpp"
#include "switcher_core/image_ref.hpp"
#include "switcher_core/raw.hpp"

namespace platform_macos::enumerate {

using switcher_core::image_ref::ImageRef;
using switcher_core::raw::LaunchProfileHint;

// How to bring one entry forward.
struct ActivationTarget {
  struct App {
    std::int32_t pid = 0;
  };
  // A window found through the accessibility interface on the current Space.
  struct Window {
    std::int32_t pid = 0;
    window_cache::SendElement element;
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

// Runs one enumeration on the calling thread, with the caches and histories of `state`.
WindowSnapshot enumerate_inner(state::PlatformState& state);

// The process id of a running application the switcher lists: regular
// activation policy, not terminated, not this process, with
// `require_launched` finished launching, and a process id that is not
// negative; asked in that order. None for any other.
std::optional<pid_t> regular_app_pid(sys::NSRunningApplicationRef app, pid_t own_pid, bool require_launched);

// The title of a window the window server lists: the first of `known` (the
// latest enumeration's title), the element's "AXTitle" and the window
// server's name that is not blank; else the query's own title, or "".
std::string window_server_title(const cgs::WindowServerWindow& window, sys::AXUIElementRef element,
                                const std::map<std::uint32_t, std::string>& names,
                                std::optional<std::string_view> known);

// The bundle identifier, or "pid:" and the process id.
std::string app_identifier(sys::NSRunningApplicationRef app, pid_t pid);
// The last path component of the executable; none when empty or unknown.
std::optional<std::string> app_executable_name(sys::NSRunningApplicationRef app);

// The Chromium-family bundle identifiers whose "AXUnknown" windows are
// auxiliary (exact, case-sensitive).
bool is_chromium_bundle_id(std::string_view bundle_id);

}  // namespace platform_macos::enumerate
