/*
 * Checks how the selection and the focused row move through a tree shown as a chain of rows. A
 * state shows row 0 and, below it, the children of each selected entry as previews; the tests
 * drive it with next, prev, select_at, expand and collapse and compare the visible selections
 * through path and the focused row through current. Later tests cover moves in a List search, and
 * set_row_tabs, which turns windows in the rows into groups of tabs while selections are found
 * again by id. The order of the calls matters, since each one works on the rows the last one left.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nav_tree.hpp"
#include "switcher_core/state.hpp"

namespace {

using namespace nav_tree;
using switcher_core::entry::EntryId;
using switcher_core::raw::SearchLayout;
using switcher_core::state::SwitcherState;
using testing::ElementsAre;

using Path = std::vector<std::string>;

// Two applications, an empty group, a window with tabs and a pinned entry.
std::vector<Entry> sample_tree() {
    // Window 6 is a group that opens only on demand, while the groups under Safari open by
    // themselves. The pinned entry at the end makes wrapping and skipping visible.
    return {
        G("safari", "Safari",
          {G("safari::p1", "Work", {L("1", "Docs"), L("2", "Mail")}), G("safari::p2", "Home", {L("3", "News")})}),
        G("term", "Terminal", {L("4", "zsh"), L("5", "vim")}),
        G("empty", "Empty", {}),
        G("chrome", "Chrome", {tabs_group("6", "Inbox", {L("tab::c::6::1", "Gmail"), L("tab::c::6::2", "Cal")}), L("7", "Blank")}),
        pinned("__korvel_settings__", "Settings"),
    };
}

TEST(Navigation, NewOpensPreviewRowsDownToALeaf) {
    SwitcherState s(sample_tree());
    EXPECT_EQ(s.current(), 0u);
    // Each preview row starts at its first entry, and the chain ends at window 1 because a leaf
    // has no children to show.
    EXPECT_EQ(path(s), (Path{"safari", "safari::p1", "1"}));
    EXPECT_EQ(s.frames()[0].entries.size(), 5u);
    // A new state has no query at all, which is not the same as an empty one.
    EXPECT_FALSE(s.search);
    EXPECT_TRUE(s.indents().empty());
    EXPECT_EQ(s.search_layout, SearchLayout::MatchSwitcher);
}

TEST(Navigation, EmptyRootIsOneEmptyRow) {
    SwitcherState s({});
    ASSERT_EQ(s.frames().size(), 1u);
    // None of these moves may index into the row, since it has no entry 0 to select.
    s.next();
    s.prev();
    s.next_including_pinned();
    s.expand();
    s.collapse();
    ASSERT_EQ(s.frames().size(), 1u);
    EXPECT_EQ(s.frames()[0].selected, 0u);
}

// One move on a single row: start is the index selected first, move the member function to call,
// and expected the index afterwards. The name becomes part of the test's name.
struct MoveCase {
    const char* name;
    std::vector<Entry> row;
    std::size_t start;
    void (SwitcherState::*move)();
    std::size_t expected;
};

class NavigationMoves : public testing::TestWithParam<MoveCase> {};

TEST_P(NavigationMoves, MoveTheSelectionCyclically) {
    const MoveCase& c = GetParam();
    SwitcherState s(c.row);
    // Puts the selection on start directly, pinned entries included, which next and prev alone
    // could not do.
    s.select_at(0, c.start);
    (s.*c.move)();
    EXPECT_EQ(s.frames()[0].selected, c.expected);
}

std::vector<Entry> row_pinned_last() { return {L("a"), L("b"), pinned("p")}; }
std::vector<Entry> row_pinned_first() { return {pinned("p"), L("a"), L("b")}; }
// The only unpinned entry sits between two pinned ones, so a step in either direction comes round
// to index 1 again.
std::vector<Entry> row_one_unpinned() { return {pinned("p"), L("a"), pinned("q")}; }
std::vector<Entry> row_all_pinned() { return {pinned("p"), pinned("q")}; }

// From index 1 of a, b, p, next passes over the pinned p and wraps to 0, while
// next_including_pinned stops on p at 2. In a row of pinned entries only, next and prev find no
// target and leave the selection where it was, so the search for one has to end after a full
// round.
INSTANTIATE_TEST_SUITE_P(
    Cases, NavigationMoves,
    testing::Values(MoveCase{"NextSkipsPinnedAndWraps", row_pinned_last(), 1, &SwitcherState::next, 0},
                    MoveCase{"NextIncludingPinned", row_pinned_last(), 1, &SwitcherState::next_including_pinned, 2},
                    MoveCase{"NextIncludingPinnedWraps", row_pinned_last(), 2, &SwitcherState::next_including_pinned, 0},
                    MoveCase{"PrevSkipsPinnedAndWraps", row_pinned_first(), 1, &SwitcherState::prev, 2},
                    MoveCase{"PrevIncludingPinned", row_pinned_first(), 1, &SwitcherState::prev_including_pinned, 0},
                    MoveCase{"PrevIncludingPinnedWraps", row_pinned_first(), 0, &SwitcherState::prev_including_pinned, 2},
                    MoveCase{"NextFromPinnedSelection", row_pinned_first(), 0, &SwitcherState::next, 1},
                    MoveCase{"NextOnlyUnpinnedStays", row_one_unpinned(), 1, &SwitcherState::next, 1},
                    MoveCase{"PrevOnlyUnpinnedStays", row_one_unpinned(), 1, &SwitcherState::prev, 1},
                    MoveCase{"NextFromPinnedToOnlyUnpinned", row_one_unpinned(), 2, &SwitcherState::next, 1},
                    MoveCase{"NextAllPinnedStays", row_all_pinned(), 1, &SwitcherState::next, 1},
                    MoveCase{"PrevAllPinnedStays", row_all_pinned(), 0, &SwitcherState::prev, 0}),
    [](const testing::TestParamInfo<MoveCase>& row) { return row.param.name; });

TEST(Navigation, NextRebuildsPreviewRowsEvenWhenSelectionStays) {
    SwitcherState s({G("app", {L("1"), L("2")}), pinned("p")});
    s.select_at(1, 1);
    s.collapse();  // row 1 stays as it was, selection 1
    EXPECT_EQ(path(s), (Path{"app", "2"}));
    s.next();  // the only unpinned entry: selection stays, preview is rebuilt
    // The preview starts over at its first entry, although row 0 did not change.
    EXPECT_EQ(path(s), (Path{"app", "1"}));
}

TEST(Navigation, NextMovesInTheFocusedRowAndRebuildsBelow) {
    SwitcherState s(sample_tree());
    s.next();
    EXPECT_EQ(path(s), (Path{"term", "4"}));
    s.next();  // an empty group: no preview row
    EXPECT_EQ(path(s), (Path{"empty"}));
    s.next();  // a window with tabs is not opened as a preview
    EXPECT_EQ(path(s), (Path{"chrome", "6"}));
    s.next();  // settings is pinned: wraps to the first
    EXPECT_EQ(path(s), (Path{"safari", "safari::p1", "1"}));
    // From here the focus is on row 1, so next and prev leave the selection in row 0 alone and
    // rebuild only what lies below row 1.
    s.expand();
    s.next();
    EXPECT_EQ(s.current(), 1u);
    EXPECT_EQ(path(s), (Path{"safari", "safari::p2", "3"}));
    s.prev();
    EXPECT_EQ(path(s), (Path{"safari", "safari::p1", "1"}));
}

TEST(Navigation, SelectAtSelectsFocusesAndResyncs) {
    SwitcherState s(sample_tree());
    s.select_at(1, 1);
    EXPECT_EQ(s.current(), 1u);
    EXPECT_EQ(path(s), (Path{"safari", "safari::p2", "3"}));
    s.select_at(0, 3);
    EXPECT_EQ(s.current(), 0u);
    // Selecting in row 0 takes the focus back up and replaces the rows below; the two Safari rows
    // give way to one for Chrome.
    EXPECT_EQ(path(s), (Path{"chrome", "6"}));
    s.select_at(0, 4);  // pinned entries can be clicked
    EXPECT_EQ(path(s), (Path{"__korvel_settings__"}));
}

TEST(Navigation, SelectAtOutOfRangeChangesNothing) {
    SwitcherState s(sample_tree());
    s.select_at(1, 1);
    const Path before = path(s);
    // Three rows are open at this point, so row 3 does not exist; row 0 has five entries, which
    // puts index 5 just past its end; and row 2 holds only window 3, so index 2 is too far.
    for (auto [d, i] : {std::pair<std::size_t, std::size_t>{3, 0}, {0, 5}, {2, 2}, {99, 99}}) {
        s.select_at(d, i);
        EXPECT_EQ(path(s), before);
        EXPECT_EQ(s.current(), 1u);
    }
}

TEST(Navigation, ExpandFocusesTheRowBelow) {
    SwitcherState s(sample_tree());
    s.expand();
    EXPECT_EQ(s.current(), 1u);
    s.expand();
    EXPECT_EQ(s.current(), 2u);
    s.expand();  // a leaf on the last row
    // There is no row below to go to, so the focus stays and no row is added.
    EXPECT_EQ(s.current(), 2u);
    EXPECT_EQ(s.frames().size(), 3u);
}

TEST(Navigation, ExpandOpensTabsOnlyOnDemand) {
    SwitcherState s(sample_tree());
    s.select_at(0, 3);
    s.expand();
    EXPECT_EQ(path(s), (Path{"chrome", "6"}));
    // Row 1 was already open as a preview, so this step only moves the focus. The next expand has
    // to create the tab row first.
    EXPECT_EQ(s.current(), 1u);
    s.expand();
    EXPECT_EQ(s.current(), 2u);
    EXPECT_EQ(path(s), (Path{"chrome", "6", "tab::c::6::1"}));
    s.next();
    EXPECT_EQ(path(s), (Path{"chrome", "6", "tab::c::6::2"}));
    s.collapse();  // leaving the tabs closes their row
    EXPECT_EQ(s.current(), 1u);
    EXPECT_EQ(path(s), (Path{"chrome", "6"}));
}

TEST(Navigation, ExpandOnEmptyTabGroupDoesNothing) {
    SwitcherState s({tabs_group("6", "Inbox", {}), L("7")});
    // The group has no tabs to show; opening it would leave the focus on an empty row.
    s.expand();
    EXPECT_EQ(s.current(), 0u);
    EXPECT_EQ(s.frames().size(), 1u);
}

TEST(Navigation, CollapseKeepsPreviewRowsBelow) {
    SwitcherState s(sample_tree());
    s.expand();
    s.next();  // row 1 on p2
    s.collapse();
    EXPECT_EQ(s.current(), 0u);
    // Only the focus goes up. Row 1 keeps the selection made there, unlike a tab row, which is
    // closed when it is left.
    EXPECT_EQ(path(s), (Path{"safari", "safari::p2", "3"}));
    s.collapse();  // at row 0
    EXPECT_EQ(s.current(), 0u);
    EXPECT_EQ(path(s), (Path{"safari", "safari::p2", "3"}));
}

class ListSearchNavigation : public testing::Test {
protected:
    ListSearchNavigation() : s(sample_tree()) {
        s.search_layout = SearchLayout::List;
        // An empty query counts as a search, so the refresh lists the whole tree in one row with
        // groups and their contents one after another.
        s.search = "";
        s.refresh_search();
    }
    SwitcherState s;
};

TEST_F(ListSearchNavigation, ExpandAndCollapseMoveAlongTheList) {
    ASSERT_EQ(s.frames().size(), 1u);
    EXPECT_EQ(path(s), (Path{"safari"}));
    // In this layout there is no row below to enter, so expand steps to the next entry in the list
    // and collapse to the one before.
    s.expand();
    EXPECT_EQ(path(s), (Path{"safari::p1"}));
    s.expand();
    EXPECT_EQ(path(s), (Path{"1"}));
    s.collapse();
    s.collapse();
    s.collapse();  // wraps, skipping the pinned settings entry at the end
    EXPECT_EQ(s.frames().size(), 1u);
    // Three steps back from window 1 lead over safari::p1 and safari and then round the start to
    // the last entry that is not pinned.
    EXPECT_EQ(path(s), (Path{"7"}));
}

TEST_F(ListSearchNavigation, IncludingPinnedMovesDoNothing) {
    s.next_including_pinned();
    s.prev_including_pinned();
    s.prev_including_pinned();
    // One step forward and two back would end one place before safari if these moves worked here,
    // so they cannot cancel each other out and hide a change.
    EXPECT_EQ(path(s), (Path{"safari"}));
}

switcher_core::tabs::TabMap tab_map(std::string window, std::vector<std::string> tab_ids) {
    switcher_core::tabs::TabMap map;
    // The lookup creates the window's entry even when tab_ids is empty, so the map then holds a
    // window with no tabs.
    auto& leaves = map[EntryId(window)];
    for (auto& id : tab_ids) leaves.emplace_back(id, "tab " + id, ImageRef());
    return map;
}

TEST(RowTabs, AttachKeepsSelectionsById) {
    SwitcherState s(sample_tree());
    s.select_at(0, 1);
    s.select_at(1, 1);  // Terminal, vim
    EXPECT_EQ(path(s), (Path{"term", "5"}));
    // Window 5 changes from a leaf to a group in its row. Both selections are found again by id,
    // so the focus stays on row 1.
    s.set_row_tabs(tab_map("5", {"tab::t::5::1", "tab::t::5::2"}));
    EXPECT_EQ(s.current(), 1u);
    EXPECT_EQ(path(s), (Path{"term", "5"}));
    ASSERT_TRUE(s.frames()[1].selected_entry()->is_group());
    EXPECT_TRUE(s.frames()[1].selected_entry()->as_group()->expand_on_demand);
    EXPECT_EQ(s.frames().size(), 2u);  // tabs wait for an explicit expand
    EXPECT_TRUE(s.root()[1].children()[1].is_leaf());  // the root is untouched
    s.expand();
    EXPECT_EQ(path(s), (Path{"term", "5", "tab::t::5::1"}));
}

TEST(RowTabs, SameMapAgainKeepsEverything) {
    SwitcherState s({G("app", {L("1"), L("2")})});
    s.set_row_tabs(tab_map("2", {"tab::b::2::1", "tab::b::2::2"}));
    s.select_at(1, 1);
    s.expand();
    s.next();
    const Path before = path(s);
    EXPECT_EQ(before, (Path{"app", "2", "tab::b::2::2"}));
    // This map is built anew with equal content. Setting it must not close the open tab row or
    // move the selection from the second tab.
    s.set_row_tabs(tab_map("2", {"tab::b::2::1", "tab::b::2::2"}));
    EXPECT_EQ(path(s), before);
    EXPECT_EQ(s.current(), 2u);
}

TEST(RowTabs, VanishedSelectionFallsBackToFirst) {
    SwitcherState s({L("1"), L("2")});
    s.set_row_tabs(tab_map("2", {"tab::b::2::1", "tab::b::2::2"}));
    s.next();
    s.expand();
    s.next();
    EXPECT_EQ(path(s), (Path{"2", "tab::b::2::2"}));
    // The second tab closed and a new one opened: row 1 starts over.
    s.set_row_tabs(tab_map("2", {"tab::b::2::1", "tab::b::2::3"}));
    EXPECT_EQ(s.current(), 1u);
    EXPECT_EQ(path(s), (Path{"2", "tab::b::2::1"}));
    // All tabs gone: the window is a leaf again and the focus stops there.
    s.set_row_tabs({});
    // Row 1 no longer exists, so the focus has to move up to the last row left.
    EXPECT_EQ(s.current(), 0u);
    EXPECT_EQ(path(s), (Path{"2"}));
    EXPECT_TRUE(s.row_tabs().empty());
}

TEST(RowTabs, ChangedIconCountsAsChange) {
    SwitcherState s({L("1"), L("2")});
    auto map = tab_map("2", {"tab::b::2::1"});
    s.set_row_tabs(map);
    s.next();
    s.expand();
    // Only the icon differs; the ids are the same. A comparison by id alone would take the map as
    // unchanged and keep the old picture in the row.
    map[EntryId("2")][0].icon = ImageRef::path("/thumb.png");
    s.set_row_tabs(map);
    EXPECT_EQ(s.frames()[1].entries[0].as_leaf()->icon, ImageRef::path("/thumb.png"));
    EXPECT_EQ(path(s), (Path{"2", "tab::b::2::1"}));
}

TEST(RowTabs, DuringSearchOnlyStored) {
    SwitcherState s({L("1"), L("2")});
    s.search = "";
    s.refresh_search();
    s.set_row_tabs(tab_map("2", {"tab::b::2::1"}));
    // The map is kept, but the search row is not rebuilt from it, so window 2 is still a leaf
    // there.
    EXPECT_EQ(s.row_tabs().size(), 1u);
    EXPECT_TRUE(s.frames()[0].entries[1].is_leaf());
}

TEST(State, CopiesAreIndependent) {
    SwitcherState a(sample_tree());
    SwitcherState b = a;
    b.next();
    b.set_row_tabs(tab_map("4", {"tab::t::4::1"}));
    // Neither the move nor the tabs given to the copy may reach the original's rows.
    EXPECT_EQ(path(a), (Path{"safari", "safari::p1", "1"}));
    EXPECT_EQ(path(b), (Path{"term", "4"}));
    SwitcherState c = std::move(b);
    c.expand();
    c.expand();
    // The moved state still has its rows and tabs: the first expand enters Terminal's row, the
    // second opens the tab of window 4.
    EXPECT_EQ(path(c), (Path{"term", "4", "tab::t::4::1"}));
}

}  // namespace
