/*
 * Moves the switcher's selection to a requested lane by driving SwitcherState through collapse,
 * select and expand. Targets are looked up among the root entries first, and the lanes that need a
 * target return before touching the state if it is absent. Otherwise the selection goes back to
 * row zero, because the chosen index is only meaningful there, and is then expanded as deep as the
 * lane requires.
 */
#include "switcher_core/lane_jump.hpp"

namespace switcher_core::lane {

namespace {

using entry::Entry;
using state::SwitcherState;

void go_to_row_zero(SwitcherState& s) {
    while (s.current() > 0) {
        const std::size_t before = s.current();
        s.collapse();
        // Stops if collapsing did not move up, which would otherwise loop forever.
        if (s.current() == before) break;
    }
}

void select_in_row_zero(SwitcherState& s, std::size_t index) {
    // The index was found in root(), so it is checked against the entries row zero actually has;
    // if it does not fit, the selection stays.
    if (index < s.frames()[0].entries.size()) s.select_at(0, index);
}

std::optional<std::size_t> find_top(const std::vector<Entry>& root, auto&& pred) {
    for (std::size_t i = 0; i < root.size(); ++i)
        if (pred(root[i])) return i;
    return std::nullopt;
}

bool has_mode_groups(const std::vector<Entry>& root) {
    return find_top(root, [](const Entry& e) {
               const entry::Group* g = e.as_group();
               return g && g->is_mode_group;
           })
        .has_value();
}

}  // namespace

void navigate_to_lane(SwitcherState& s, LaneTarget lane, std::optional<std::string_view> frontmost) {
    const std::vector<Entry>& root = s.root();
    std::optional<std::size_t> found;
    if (frontmost) found = find_top(root, [&](const Entry& e) { return e.id() == *frontmost; });

    switch (lane) {
    case LaneTarget::AppRow:
        if (!found) return;
        go_to_row_zero(s);
        select_in_row_zero(s, *found);
        return;
    case LaneTarget::WindowsLane: {
        go_to_row_zero(s);
        // Without a frontmost match, the entry already selected in row zero is the one expanded.
        if (found) select_in_row_zero(s, *found);
        s.expand();
        while (true) {
            const Entry* e = s.frames()[s.current()].selected_entry();
            // Keeps descending while the selected entry is a group, and ends on the first row
            // whose selection is a leaf or empty.
            if (!e || !e->is_group()) return;
            const std::size_t before = s.current();
            s.expand();
            // A group that does not open leaves the row unchanged, which ends the descent.
            if (s.current() == before) return;
        }
    }
    case LaneTarget::ProfileLane:
        go_to_row_zero(s);
        if (found) select_in_row_zero(s, *found);
        s.expand();
        return;
    case LaneTarget::SpacesLane: {
        if (!has_mode_groups(root)) return;
        const auto target = find_top(root, [](const Entry& e) {
            const entry::Group* g = e.as_group();
            return g && (g->is_space_group || g->label == "Spaces");
        });
        if (!target) return;
        go_to_row_zero(s);
        select_in_row_zero(s, *target);
        s.expand();
        return;
    }
    case LaneTarget::ModeSelector: {
        if (!has_mode_groups(root)) return;
        const auto target = find_top(root, [](const Entry& e) {
            const entry::Group* g = e.as_group();
            return g && g->is_mode_group;
        });
        if (!target) return;
        go_to_row_zero(s);
        select_in_row_zero(s, *target);
        return;
    }
    }
}

}  // namespace switcher_core::lane
