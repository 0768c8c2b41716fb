/*
 * Builds small trees of leaves and groups by hand and reads a navigation state back as plain
 * strings. L and G make the bare entries, and the other builders wrap them and set one flag each,
 * so a test can nest the calls and show its whole tree in one expression. The readers turn rows
 * into id strings, which lets one expectation compare a whole row or the selections of all visible
 * rows.
 */
#pragma once

// Small entry trees for the navigation, lane and search tests.

#include <string>
#include <vector>

#include "switcher_core/entry.hpp"
#include "switcher_core/state.hpp"

namespace nav_tree {

using switcher_core::entry::Entry;
using switcher_core::entry::Group;
using switcher_core::entry::Leaf;
using switcher_core::image_ref::ImageRef;

inline Entry L(std::string id, std::string label = {}) {
    // Copies id before the return statement moves it away, so L("a") has both the id and the label
    // "a".
    if (label.empty()) label = id;
    return Leaf(std::move(id), std::move(label), ImageRef());
}

inline Entry pinned(std::string id, std::string label = {}) {
    Entry e = L(std::move(id), std::move(label));
    e.as_leaf()->is_pinned = true;
    return e;
}

inline Entry G(std::string id, std::string label, std::vector<Entry> children) {
    return Group(std::move(id), std::move(label), ImageRef(), std::move(children));
}

inline Entry G(std::string id, std::vector<Entry> children) {
    std::string label = id;
    return G(std::move(id), std::move(label), std::move(children));
}

template <class F>
Entry with_group(Entry e, F&& f) {
    // The pointer is used unchecked, so e must be a group. It is taken by value, so f changes only
    // this copy.
    f(*e.as_group());
    return e;
}

inline Entry tabs_group(std::string id, std::string label, std::vector<Entry> tabs) {
    return with_group(G(std::move(id), std::move(label), std::move(tabs)), [](Group& g) { g.expand_on_demand = true; });
}

inline Entry space(std::string id, std::string label, std::vector<Entry> children) {
    return with_group(G(std::move(id), std::move(label), std::move(children)), [](Group& g) { g.is_space = true; });
}

inline Entry mode(std::string id, std::string label, std::vector<Entry> children) {
    return with_group(G(std::move(id), std::move(label), std::move(children)), [](Group& g) { g.is_mode_group = true; });
}

// Ids of a row's entries.
inline std::vector<std::string> ids(const switcher_core::state::Frame& f) {
    std::vector<std::string> out;
    for (const Entry& e : f.entries) out.push_back(e.id());
    return out;
}

// Each row as "selected id" (or "-" past the end), from row 0.
inline std::vector<std::string> path(const switcher_core::state::SwitcherState& s) {
    std::vector<std::string> out;
    for (const auto& f : s.visible_path()) out.push_back(f.selected_entry() ? f.selected_entry()->id() : "-");
    return out;
}

}  // namespace nav_tree
