#pragma once

#include "switcher_core/entry.hpp"

namespace switcher_core::detail {

// Every field and flag of `g` but its children, assigned over `out`, whose
// children stay as they were: texts reuse the storage they already have.
inline void assign_shell(entry::Group& out, const entry::Group& g) {
    out.id = g.id;
    out.label = g.label;
    out.icon = g.icon;
    out.app_icon = g.app_icon;
    out.is_minimized_group = g.is_minimized_group;
    out.is_other_group = g.is_other_group;
    out.is_pinned = g.is_pinned;
    out.is_space = g.is_space;
    out.is_mode_group = g.is_mode_group;
    out.is_space_group = g.is_space_group;
    out.expand_on_demand = g.expand_on_demand;
}

// A copy of a group with every field and flag but no children, so that
// rebuilt trees copy each child once.
inline entry::Group group_shell(const entry::Group& g) {
    entry::Group copy;
    assign_shell(copy, g);
    return copy;
}

// The tab group a window leaf becomes, assigned over `out` as assign_shell
// does: the leaf's texts and images, no other flag than opening on demand.
inline void assign_tab_group_shell(entry::Group& out, const entry::Leaf& window) {
    out.id = window.id;
    out.label = window.label;
    out.icon = window.icon;
    out.app_icon = window.app_icon;
    out.is_minimized_group = false;
    out.is_other_group = false;
    out.is_pinned = false;
    out.is_space = false;
    out.is_mode_group = false;
    out.is_space_group = false;
    out.expand_on_demand = true;
}

// The tab group a window leaf becomes, still without its tab leaves; the
// leaf's own flags are not carried over.
inline entry::Group tab_group_shell(const entry::Leaf& window) {
    entry::Group g;
    assign_tab_group_shell(g, window);
    return g;
}

}  // namespace switcher_core::detail
