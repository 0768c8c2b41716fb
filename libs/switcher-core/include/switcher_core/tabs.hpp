#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "switcher_core/entry.hpp"
#include "switcher_core/image_ref.hpp"
#include "switcher_core/raw.hpp"

namespace switcher_core::tabs {

using entry::Entry;
using entry::EntryId;
using entry::Leaf;
using image_ref::ImageRef;

// A browser window's frame as the browser reports it, in whole points.
struct TabBounds {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    friend bool operator==(const TabBounds&, const TabBounds&) = default;
};

// One tab of a browser tab listing.
struct BrowserTab {
    std::string browser_id;
    std::string window_id;
    std::string window_name;
    std::string title;
    std::string url;
    std::uint64_t index = 0;
    std::optional<TabBounds> bounds;
    bool active = false;

    friend bool operator==(const BrowserTab&, const BrowserTab&) = default;
};

// One browser window of a listing, its tabs sorted by index.
struct BrowserWindowTabs {
    std::string browser_id;
    std::string window_id;
    std::string window_name;
    std::vector<BrowserTab> tabs;
    std::optional<TabBounds> bounds;

    friend bool operator==(const BrowserWindowTabs&, const BrowserWindowTabs&) = default;
};

// A listing is shared whole between the cache, the worker and the tab visuals.
using TabListing = std::shared_ptr<const std::vector<BrowserWindowTabs>>;

// A switcher window paired with a browser window; `browser_window` points into
// the listing it was matched from and must not outlive it.
struct WindowMatch {
    std::string window_id;
    const BrowserWindowTabs* browser_window = nullptr;
    ImageRef icon;
};

// Window entry id -> the tab leaves shown under that window.
using TabMap = std::unordered_map<EntryId, std::vector<Leaf>>;

struct TabEntryId {
    std::string browser_id;
    std::string window_id;
    std::uint64_t index = 0;

    friend bool operator==(const TabEntryId&, const TabEntryId&) = default;
};

// Parses the text printed by the tab-listing scripts: records end in RS (0x1E),
// fields are split by US (0x1F). Unusable records are dropped; never fails.
std::vector<BrowserTab> parse_osa_tabs(std::string_view browser_id, std::string_view output);

// Windows in order of their first tab; each window's tabs sorted by index,
// its name from its first tab and its bounds from the first tab that had any.
std::vector<BrowserWindowTabs> group_tab_windows(std::vector<BrowserTab> tabs);

// Pairs browser windows with switcher windows of the same application id:
// by bounds (unambiguous within 4 points), then by window name, active tab
// title and title prefix, then a last remaining pair.

std::vector<WindowMatch> match_windows(const std::vector<raw::RawApp>& apps,
                                       const std::vector<BrowserWindowTabs>& windows);

// A copy of the tree in which every window leaf with tab leaves in the map
// becomes a group of them that opens only on demand.
std::vector<Entry> attach_tabs(std::span<const Entry> entries, const TabMap& map);

std::optional<TabEntryId> parse_tab_entry_id(std::string_view id);

// "tab::{browser}::{window}::{index}"
std::string tab_entry_id(const BrowserTab& tab);

// The title, else the URL, else "Untitled"; blank texts do not count.
std::string tab_label(const BrowserTab& tab);

// (icon, app icon) of a tab leaf from its thumbnail and favicon.
std::pair<ImageRef, ImageRef> tab_icons(std::pair<std::optional<ImageRef>, std::optional<ImageRef>> images,
                                        const ImageRef& fallback);

Leaf tab_leaf(const BrowserTab& tab, ImageRef icon, ImageRef app_icon);

}  // namespace switcher_core::tabs
