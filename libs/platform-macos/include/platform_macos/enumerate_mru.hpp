#pragma once
// The most-recent-use histories of applications and windows, and the sorts
// that order an enumeration by them.

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform_macos/sync.hpp"
#include "switcher_core/raw.hpp"

namespace platform_macos::enumerate {

using switcher_core::raw::RawApp;
using switcher_core::raw::RawWindow;

// Both ordered lists keep this many entries; the window map is never pruned.
inline constexpr std::size_t kHistoryLimit = 64;

// Application ids, most recent first, each at most once.
using MruHistory = std::vector<std::string>;
// Application id -> the window id that application last focused.
using WindowMruHistory = std::unordered_map<std::string, std::string>;
// (application id, window id), most recent first; a window id occurs once.
using WindowFocusHistory = std::vector<std::pair<std::string, std::string>>;

// The three histories, each under its own lock. Never hold two at once.
struct Histories {
    sync::Mutex<MruHistory> mru{"MRU history"};
    sync::Mutex<WindowMruHistory> window_mru{"window MRU history"};
    sync::Mutex<WindowFocusHistory> window_focus{"window focus history"};
};

// Stable sorts over a given history: items the history does not know go last
// and keep the enumeration's order.
void sort_by_mru_using(std::vector<RawApp>& apps, const MruHistory& history);
void sort_windows_by_focus_recency_using(std::vector<RawApp>& apps, const WindowFocusHistory& history);

void record_frontmost(Histories& histories, const std::string& app_id);
// The workspace's front application, unless there is none or it is Korvel.
std::optional<std::string> frontmost_app_id();
void sort_by_mru(Histories& histories, std::vector<RawApp>& apps);

void record_last_window_for_app(Histories& histories, const std::string& app_id, const std::string& window_id);
void sort_windows_by_focus_recency(Histories& histories, std::vector<RawApp>& apps);
// Moves the window with that id to the front; no id, or an unknown one, changes nothing.
void float_last_window_to_front(std::vector<RawWindow>& windows, const std::optional<std::string>& window_id);

}  // namespace platform_macos::enumerate
