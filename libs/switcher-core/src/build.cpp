/*
 * Turns applications and their windows into a list of leaves and groups, shaped by the profile,
 * minimized, Space and application settings. build_entries drives it: windows may be split into
 * profile buckets, window_entries separates the minimized ones, visible_entries arranges the rest
 * by Space, and group_or_leaf and application_entries decide whether a wrapping group stays. The
 * templates run on lists of window pointers, so one body serves const windows, which are copied,
 * and the builder's own, which are moved from. Classifying and sorting must therefore come before
 * any window becomes a leaf.
 */
#include "switcher_core/build.hpp"

#include <algorithm>
#include <cassert>
#include <cstdint>

#include "switcher_core/text.hpp"

namespace switcher_core::build {

namespace {

using raw::ApplicationGrouping;
using raw::MinimizedWindows;
using raw::ProfileGrouping;
using raw::SpaceGrouping;

// The builder owns the applications it is handed, so their windows' texts
// and icons move into the leaves; the steps that other callers use with
// windows they keep read them through const pointers and copy.
template <class W>
struct Cluster {
    // Empty for a window without a Space; such a cluster never takes in a second window.
    std::optional<std::uint64_t> space_id;
    std::vector<W> windows;
};

// The constness of the pointer picks the overload: const windows land here, are copied and stay
// intact.
Leaf leaf_of(const RawWindow* window, const ImageRef& badge) { return window_leaf(*window, badge); }

// Moves the texts and icon out, so a window may pass through here only once. The badge is copied
// because many leaves share it.
Leaf leaf_of(RawWindow* window, const ImageRef& badge) {
    Leaf leaf(std::move(window->id), std::move(window->title), std::move(window->icon));
    leaf.app_icon = badge;
    leaf.minimized = window->minimized;
    return leaf;
}

// Windows of one Space gather where that Space first appears; a window
// without a Space stands alone at its own place.
template <class W>
std::vector<Cluster<W>> form_clusters(const std::vector<W>& windows) {
    // Windows on Spaces 1, 2, none, 1 give three clusters: the first and fourth window, then the
    // second, then the third alone.
    std::vector<Cluster<W>> clusters;
    for (W window : windows) {
        Cluster<W>* target = nullptr;
        if (window->space_id) {
            for (Cluster<W>& cluster : clusters)
                if (cluster.space_id == window->space_id) {
                    target = &cluster;
                    break;
                }
        }
        if (target == nullptr) {
            clusters.push_back(Cluster<W>{window->space_id, {}});
            // Taken after push_back, which may move the clusters; the pointer is not kept for the
            // next window.
            target = &clusters.back();
        }
        target->windows.push_back(window);
    }
    return clusters;
}

// Off gives one leaf per window in the given order. Cluster gives a flat list with the windows of
// a Space brought together. The remaining setting nests each Space that has several windows in a
// group of its own.
template <class W>
std::vector<Entry> visible_entries(const std::vector<W>& windows, SpaceGrouping space_grouping,
                                   std::string_view parent_id, const ImageRef& badge) {
    std::vector<Entry> out;
    out.reserve(windows.size());
    if (space_grouping == SpaceGrouping::Off) {
        for (W window : windows) out.emplace_back(leaf_of(window, badge));
        return out;
    }
    const std::vector<Cluster<W>> clusters = form_clusters(windows);
    if (space_grouping == SpaceGrouping::Cluster) {
        for (std::size_t c = 0; c < clusters.size(); ++c) {
            const Cluster<W>& cluster = clusters[c];
            for (std::size_t w = 0; w < cluster.windows.size(); ++w) {
                // A mark on a cluster's first leaf separates it from the cluster before. With
                // cluster sizes 1, 1, 2, 1 the third and fourth clusters are marked and the second
                // is not; the first never is.
                Leaf leaf = leaf_of(cluster.windows[w], badge);
                // Two lone windows in a row need no separator between them.
                if (w == 0 && c > 0)
                    leaf.space_cluster_start = cluster.windows.size() > 1 || clusters[c - 1].windows.size() > 1;
                out.emplace_back(std::move(leaf));
            }
        }
        return out;
    }
    for (const Cluster<W>& cluster : clusters) {
        // A group around one window would add a level for nothing, so it stays a leaf, with or
        // without a Space.
        if (cluster.windows.size() == 1) {
            out.emplace_back(leaf_of(cluster.windows.front(), badge));
            continue;
        }
        // Windows share a cluster only through an equal Space id, so two or more windows imply
        // that there is one.
        assert(cluster.space_id.has_value());
        std::vector<Entry> children;
        children.reserve(cluster.windows.size());
        for (W window : cluster.windows) children.emplace_back(leaf_of(window, badge));
        // Prefixing the parent's id keeps the same Space apart under different parents: parent "a"
        // and Space 3 give "a::space::3".
        std::string id(parent_id);
        id += "::space::";
        id += std::to_string(cluster.space_id.value_or(0));
        Group group(std::move(id), std::to_string(cluster.windows.size()) + " windows", badge, std::move(children));
        group.is_space_group = true;
        out.emplace_back(std::move(group));
    }
    return out;
}

// The pointers hold only while the vector is neither resized nor destroyed.
std::vector<const RawWindow*> pointers(const std::vector<RawWindow>& windows) {
    std::vector<const RawWindow*> out;
    out.reserve(windows.size());
    for (const RawWindow& window : windows) out.push_back(&window);
    return out;
}

// Chosen for a vector the caller may change; the non-const pointers are what later lets leaf_of
// move the contents out.
std::vector<RawWindow*> pointers(std::vector<RawWindow>& windows) {
    std::vector<RawWindow*> out;
    out.reserve(windows.size());
    for (RawWindow& window : windows) out.push_back(&window);
    return out;
}

// Lists the shown windows first and gathers the minimized ones behind them, unless the setting
// shows all of them in place or hides them.
template <class W>
std::vector<Entry> window_entries(const std::vector<W>& windows, MinimizedWindows minimized_windows,
                                  SpaceGrouping space_grouping, std::string_view parent_id, const ImageRef& badge) {
    // Without a minimized window every setting shows them all.
    if (minimized_windows == MinimizedWindows::AlwaysShow ||
        std::none_of(windows.begin(), windows.end(), [](W window) { return window->minimized; }))
        return visible_entries(windows, space_grouping, parent_id, badge);
    std::vector<W> shown;
    std::vector<W> minimized;
    shown.reserve(windows.size());
    // Both lists keep the relative order of the input.
    for (W window : windows) (window->minimized ? minimized : shown).push_back(window);
    std::vector<Entry> out = visible_entries(shown, space_grouping, parent_id, badge);
    if (minimized_windows == MinimizedWindows::AlwaysHide || minimized.empty()) return out;
    // A lone minimized window collapses to a leaf only when nothing else is listed. Beside one
    // shown window it still gets a group labelled "1 minimized".
    if (minimized.size() == 1 && out.empty()) {
        out.emplace_back(leaf_of(minimized.front(), badge));
        return out;
    }
    std::vector<Entry> children;
    children.reserve(minimized.size());
    for (W window : minimized) children.emplace_back(leaf_of(window, badge));
    std::string id(parent_id);
    id += "::minimized";
    // The group starts without any icon; application_entries gives it a badge if it is lifted out
    // of its parent.
    Group group(std::move(id), std::to_string(minimized.size()) + " minimized", ImageRef(), std::move(children));
    group.is_minimized_group = true;
    out.emplace_back(std::move(group));
    return out;
}

// Takes the second list by value and moves its entries over, so a caller that passes a temporary
// copies nothing.
void append(std::vector<Entry>& out, std::vector<Entry> more) {
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// Profile grouping Grouped, and the fallback of the other modes when no
// window has a known profile. The application is used up.
void append_grouped(std::vector<Entry>& out, RawApp& app, const raw::GroupingConfig& config) {
    // Has to finish before the next statement, because window_entries reads app.id and app.icon by
    // reference and that statement moves them away.
    std::vector<Entry> children =
        window_entries(pointers(app.windows), config.minimized_windows, config.space_grouping, app.id, app.icon);
    Entry entry = group_or_leaf(std::move(app.id), std::move(app.display_name), std::move(app.icon), ImageRef(),
                                std::move(children));
    if (config.application_grouping == ApplicationGrouping::Grouped || entry.is_leaf()) {
        out.push_back(std::move(entry));  // what application_entries gives, without a list of one
        return;
    }
    // Reached only with a real group that is not to stay grouped, so its children take its place
    // in the list.
    append(out, application_entries(std::move(entry), config.application_grouping));
}

// Leaves the application's own fields intact, since the next profile's group and the wrapping
// group read them again; only the windows are used up.
Group profile_group(const RawApp& app, const ProfileInfo& profile, const std::vector<RawWindow*>& windows,
                    const raw::GroupingConfig& config, std::string label) {
    std::string id = app.id;
    id += "::";
    id += profile.id;
    // Windows of a profile without an icon carry the application's icon as their badge.
    const ImageRef& badge = profile.icon ? *profile.icon : app.icon;
    // The id is passed by reference as the prefix for nested groups, so it may be moved only after
    // this call.
    std::vector<Entry> children =
        window_entries(windows, config.minimized_windows, config.space_grouping, id, badge);
    Group group(std::move(id), std::move(label), app.icon, std::move(children));
    // Stays none without a profile icon, which makes application_entries fall back to the group's
    // main icon.
    group.app_icon = profile.icon.value_or(ImageRef());
    return group;
}

// Buckets of window pointers: the builder reads the windows in place.
template <class W>
struct PointerBucket {
    // Empty in the one bucket that collects the windows without a known profile.
    std::optional<ProfileInfo> profile;
    std::vector<W> windows;
};

// Every window is classified here, before any of them is made a leaf.
template <class Windows>
auto partition_pointers(Windows& windows, const raw::ProfileClassifier* classifier) {
    using W = decltype(&windows.front());
    // W follows the constness of the vector handed in, which settles whether leaves made from
    // these buckets copy or move.
    std::vector<PointerBucket<W>> buckets;
    for (auto& window : windows) {
        std::optional<ProfileInfo> profile;
        // Without a classifier each window stays unprofiled, so the result has a single bucket, or
        // none for an empty list.
        if (classifier != nullptr) profile = classifier->classify(window);
        PointerBucket<W>* target = nullptr;
        for (PointerBucket<W>& bucket : buckets) {
            // Only the id decides whether two profiles are the same; name and icon come from the
            // bucket's first window.
            const bool same = profile ? (bucket.profile && bucket.profile->id == profile->id) : !bucket.profile;
            if (same) {
                target = &bucket;
                break;
            }
        }
        if (target == nullptr) {
            buckets.push_back(PointerBucket<W>{std::move(profile), {}});
            target = &buckets.back();
        }
        target->windows.push_back(&window);
    }
    // Known profiles by name in natural order, then by id bytes; the
    // windows without a profile last.
    std::stable_sort(buckets.begin(), buckets.end(), [](const PointerBucket<W>& a, const PointerBucket<W>& b) {
        // Yields true only when a has a profile and b has none. Two buckets without one would
        // compare as equal, as a strict ordering requires.
        if (!a.profile || !b.profile) return a.profile.has_value() && !b.profile.has_value();
        const std::weak_ordering by_name = natural_cmp(a.profile->name, b.profile->name);
        if (by_name != 0) return by_name < 0;
        return a.profile->id < b.profile->id;  // std::string compares as bytes
    });
    return buckets;
}

// Holds the windows no profile claimed. The application is only read, because its id and icon may
// still be needed for a wrapping group.
template <class W>
Group other_group(const RawApp& application, const std::vector<W>& windows, MinimizedWindows minimized_windows,
                  SpaceGrouping space_grouping, std::string label) {
    std::string id = application.id + "::other";
    std::vector<Entry> children = window_entries(windows, minimized_windows, space_grouping, id, application.icon);
    Group group(std::move(id), std::move(label), application.icon, std::move(children));
    group.is_other_group = true;
    return group;
}

}  // namespace

// Copies the window and leaves the Space separator mark alone; visible_entries sets that one, as
// it depends on the neighbouring clusters.
Leaf window_leaf(const RawWindow& window, const ImageRef& badge) {
    Leaf leaf(window.id, window.title, window.icon);
    leaf.app_icon = badge;
    leaf.minimized = window.minimized;
    return leaf;
}

// Ignores the minimized setting: each window passed in is listed, with its own minimized flag on
// the leaf.
std::vector<Entry> build_visible_window_entries(const std::vector<RawWindow>& windows, raw::SpaceGrouping space_grouping,
                                                std::string_view parent_id, const ImageRef& badge) {
    return visible_entries(pointers(windows), space_grouping, parent_id, badge);
}

std::vector<Entry> build_window_entries(const std::vector<RawWindow>& windows, raw::MinimizedWindows minimized_windows,
                                        raw::SpaceGrouping space_grouping, std::string_view parent_id,
                                        const ImageRef& badge) {
    return window_entries(pointers(windows), minimized_windows, space_grouping, parent_id, badge);
}

// A single leaf child replaces the parent entirely, and the id, label and icons passed in are
// dropped. No children give a leaf that stands for the parent. Otherwise a group results, even
// around a single child that is itself a group.
Entry group_or_leaf(std::string id, std::string label, ImageRef icon, ImageRef app_icon, std::vector<Entry> children) {
    if (children.size() == 1 && children.front().is_leaf()) return std::move(children.front());
    if (children.empty()) return Leaf(std::move(id), std::move(label), std::move(icon));
    Group group(std::move(id), std::move(label), std::move(icon), std::move(children));
    group.app_icon = std::move(app_icon);
    return group;
}

// Returns full copies because the caller keeps its windows; build_entries uses the pointer buckets
// directly instead.
std::vector<ProfileBucket> partition_by_profile(const std::vector<RawWindow>& windows,
                                                const raw::ProfileClassifier* classifier) {
    std::vector<ProfileBucket> out;
    for (auto& bucket : partition_pointers(windows, classifier)) {
        std::vector<RawWindow> copies;
        copies.reserve(bucket.windows.size());
        for (const RawWindow* window : bucket.windows) copies.push_back(*window);
        out.emplace_back(std::move(bucket.profile), std::move(copies));
    }
    return out;
}

std::weak_ordering natural_cmp(std::string_view a, std::string_view b) { return text::natural_compare(a, b); }

Group build_other_group(const RawApp& application, const std::vector<RawWindow>& windows,
                        raw::MinimizedWindows minimized_windows, raw::SpaceGrouping space_grouping,
                        std::string label) {
    return other_group(application, pointers(windows), minimized_windows, space_grouping, std::move(label));
}

// Unless applications stay grouped, a group is replaced by its direct children. Only one level is
// removed, so groups inside it survive as entries of their own.
std::vector<Entry> application_entries(Entry entry, raw::ApplicationGrouping application_grouping) {
    std::vector<Entry> out;
    Group* group = entry.as_group();
    if (application_grouping == ApplicationGrouping::Grouped || group == nullptr) {
        out.push_back(std::move(entry));
        return out;
    }
    // Refers into the group, which the loop leaves untouched apart from its children.
    const ImageRef& badge = group->app_icon.is_none() ? group->icon : group->app_icon;
    out.reserve(group->children.size());
    for (Entry& child : group->children) {
        // A minimized group brings no icon of its own, so outside its parent nothing else would
        // tie it to the application.
        if (Group* inner = child.as_group(); inner && inner->is_minimized_group && inner->app_icon.is_none())
            inner->app_icon = badge;
        out.push_back(std::move(child));
    }
    return out;
}

// Takes the applications by value and empties them while building; the result follows their order.
std::vector<Entry> build_entries(std::vector<RawApp> applications, const raw::GroupingConfig& config,
                                 const raw::ProfileClassifiers& classifiers) {
    std::vector<Entry> out;
    out.reserve(applications.size());
    for (RawApp& app : applications) {
        if (config.profile_grouping == ProfileGrouping::Grouped) {
            append_grouped(out, app, config);
            continue;
        }
        const bool separate = config.profile_grouping == ProfileGrouping::SeparateApps;
        // The same leaf append_grouped would give, without looking up a classifier.
        if (separate && app.windows.empty()) {
            out.emplace_back(Leaf(std::move(app.id), std::move(app.display_name), std::move(app.icon)));
            continue;
        }
        const auto found = classifiers.find(app.id);
        const raw::ProfileClassifier* classifier = found == classifiers.end() ? nullptr : found->second.get();
        // The buckets point into app.windows, which must not change size until the last group is
        // built.
        const auto buckets = partition_pointers(app.windows, classifier);

        std::vector<Entry> groups;
        const std::vector<RawWindow*>* unprofiled = nullptr;
        for (const auto& bucket : buckets) {
            if (!bucket.profile) {
                // Set aside rather than built here, so that its group lands behind all the profile
                // groups.
                unprofiled = &bucket.windows;
                continue;
            }
            std::string label = bucket.profile->name;
            // Standing on its own, the group has to name its application too: profile "Work" of
            // "Browser" becomes "Work - Browser".
            if (separate) {
                label += " - ";
                label += app.display_name;
            }
            groups.emplace_back(profile_group(app, *bucket.profile, bucket.windows, config, std::move(label)));
        }

        // Still possible at this point because no window has been moved into a leaf and the
        // application's fields are untouched.
        if (groups.empty()) {
            // No known profile: the same entries as without profile grouping.
            append_grouped(out, app, config);
            continue;
        }
        if (unprofiled != nullptr) {
            std::string label = separate ? "Other - " + app.display_name : std::string("Other");
            groups.emplace_back(
                other_group(app, *unprofiled, config.minimized_windows, config.space_grouping, std::move(label)));
        }
        if (separate) {
            // Each profile acts as an application of its own, so ungrouping puts its windows, not
            // the profile group, into the list.
            for (Entry& group : groups) append(out, application_entries(std::move(group), config.application_grouping));
            continue;
        }
        // Every child here is a group, so the collapse to a single leaf cannot happen and even one
        // profile stays nested. The fields may be moved now, as the last profile group has been
        // built.
        Entry entry = group_or_leaf(std::move(app.id), std::move(app.display_name), std::move(app.icon), ImageRef(),
                                    std::move(groups));
        // Ungrouping lifts out the profile groups here, and their windows stay inside them.
        append(out, application_entries(std::move(entry), config.application_grouping));
    }
    return out;
}

}  // namespace switcher_core::build
