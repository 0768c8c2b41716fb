#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "switcher_core/entry.hpp"
#include "switcher_core/raw.hpp"

// Turns the running applications and their windows into the top-level
// entries of a session under the grouping settings. Only build_entries is
// meant for callers; the steps are exposed for their tests.
namespace switcher_core::build {

using entry::Entry;
using entry::Group;
using entry::Leaf;
using image_ref::ImageRef;
using raw::ProfileInfo;
using raw::RawApp;
using raw::RawWindow;

std::vector<Entry> build_entries(std::vector<RawApp> applications,
                                 const raw::GroupingConfig& config,
                                 const raw::ProfileClassifiers& classifiers);

Leaf window_leaf(const RawWindow& window, const ImageRef& badge);

std::vector<Entry> build_visible_window_entries(const std::vector<RawWindow>& windows,
                                                raw::SpaceGrouping space_grouping,
                                                std::string_view parent_id,
                                                const ImageRef& badge);

std::vector<Entry> build_window_entries(const std::vector<RawWindow>& windows,
                                        raw::MinimizedWindows minimized_windows,
                                        raw::SpaceGrouping space_grouping,
                                        std::string_view parent_id,
                                        const ImageRef& badge);

Entry group_or_leaf(std::string id, std::string label, ImageRef icon, ImageRef app_icon,
                    std::vector<Entry> children);

using ProfileBucket = std::pair<std::optional<ProfileInfo>, std::vector<RawWindow>>;
// classifier may be null.
std::vector<ProfileBucket> partition_by_profile(const std::vector<RawWindow>& windows,
                                                const raw::ProfileClassifier* classifier);

// The order of profile names (see text::natural_compare).
std::weak_ordering natural_cmp(std::string_view a, std::string_view b);

Group build_other_group(const RawApp& application, const std::vector<RawWindow>& windows,
                        raw::MinimizedWindows minimized_windows,
                        raw::SpaceGrouping space_grouping, std::string label);

std::vector<Entry> application_entries(Entry entry, raw::ApplicationGrouping application_grouping);

}  // namespace switcher_core::build
