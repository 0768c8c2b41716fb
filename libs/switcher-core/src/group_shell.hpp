#pragma once

#include "switcher_core/entry.hpp"

namespace switcher_core::detail {

// A copy of a group with every field and flag but no children, so that
// rebuilt trees copy each child once.
inline entry::Group group_shell(const entry::Group& g) {
    entry::Group copy;
    copy.id = g.id;
    copy.label = g.label;
    copy.icon = g.icon;
    copy.app_icon = g.app_icon;
    copy.is_minimized_group = g.is_minimized_group;
    copy.is_other_group = g.is_other_group;
    copy.is_pinned = g.is_pinned;
    copy.is_space = g.is_space;
    copy.is_mode_group = g.is_mode_group;
    copy.is_space_group = g.is_space_group;
    copy.expand_on_demand = g.expand_on_demand;
    return copy;
}

// The tab group a window leaf becomes, still without its tab leaves; the
// leaf's own flags are not carried over.
inline entry::Group tab_group_shell(const entry::Leaf& window) {
    entry::Group g(window.id, window.label, window.icon, {});
    g.app_icon = window.app_icon;
    g.expand_on_demand = true;
    return g;
}

}  // namespace switcher_core::detail
