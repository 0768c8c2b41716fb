/*
 * Checks where navigate_to_lane leaves a SwitcherState: which entries are selected from the top
 * row down, and which row has the focus. Each table case builds a state over a small tree, replays
 * some clicks, makes one jump and compares both. The single tests after the table cover special
 * trees and a state narrowed by a search.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nav_tree.hpp"
#include "switcher_core/lane_jump.hpp"

namespace {

using namespace nav_tree;
using switcher_core::lane::LaneTarget;
using switcher_core::lane::navigate_to_lane;
using switcher_core::state::SwitcherState;

using Path = std::vector<std::string>;

// The branches differ in depth: finder has nothing below it, safari has one more row, and chrome
// reaches row 3 by way of chrome::p1 and its minimized group. The expected rows follow from this
// shape.
std::vector<Entry> apps() {
    return {
        G("safari", "Safari", {L("1"), L("2")}),
        G("chrome", "Chrome",
          {G("chrome::p1", "Work", {G("chrome::p1::minimized", "2 minimized", {L("3"), L("4")}), L("5")}), L("6")}),
        L("finder", "Finder"),
    };
}

// Puts the same applications one row deeper, so chrome stands in row 1 and its first window "3" in
// row 4 instead of 3.
std::vector<Entry> with_modes() {
    return {mode("mode::windows", "Windows", apps()),
            mode("mode::spaces", "Spaces", {space("space::1", "Desktop 1", {L("1")}), space("space::2", "Desktop 2", {L("6")})})};
}

struct LaneCase {
    const char* name;
    std::vector<Entry> root;
    // Where the session stands before the jump: (depth, index) clicks.
    std::vector<std::pair<std::size_t, std::size_t>> clicks;
    LaneTarget lane;
    // Id of the application to look for; with nullopt the jump works from what is selected at that
    // moment.
    std::optional<std::string> frontmost;
    Path expected;
    std::size_t current;
};

class LaneJumps : public testing::TestWithParam<LaneCase> {};

TEST_P(LaneJumps, Jump) {
    const LaneCase& c = GetParam();
    SwitcherState s(c.root);
    // Clicks run in order, as a later one may refer to a row that an earlier one opened: {0, 1}
    // opens chrome, then {2, 1} picks "5" in the row below chrome::p1.
    for (auto [d, i] : c.clicks) s.select_at(d, i);
    navigate_to_lane(s, c.lane, c.frontmost);
    EXPECT_EQ(path(s), c.expected);
    EXPECT_EQ(s.current(), c.current);
}

using Clicks = std::vector<std::pair<std::size_t, std::size_t>>;

// The WindowsLane cases end on the deepest row: row 3 for chrome, row 4 for chrome under a mode
// group, row 0 for finder. ProfileLane ends on row 1 with or without modes. An unknown id such as
// "mail" changes neither path nor focus. The case names become test names, so they must be unique
// and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaneJumps,
    testing::Values(
        LaneCase{"AppRowFound", apps(), {{0, 0}, {1, 1}}, LaneTarget::AppRow, "chrome",
                 {"chrome", "chrome::p1", "chrome::p1::minimized", "3"}, 0},
        LaneCase{"AppRowWithoutFrontmost", apps(), {{1, 1}}, LaneTarget::AppRow, std::nullopt, {"safari", "2"}, 1},
        LaneCase{"AppRowNotFound", apps(), {{1, 1}}, LaneTarget::AppRow, "mail", {"safari", "2"}, 1},
        LaneCase{"AppRowFindsOnlyTopLevel", apps(), {{1, 1}}, LaneTarget::AppRow, "1", {"safari", "2"}, 1},
        LaneCase{"WindowsLaneFound", apps(), {}, LaneTarget::WindowsLane, "chrome",
                 {"chrome", "chrome::p1", "chrome::p1::minimized", "3"}, 3},
        // Going up to row 0 keeps the rows below, so the jump follows them.
        LaneCase{"WindowsLaneWithoutFrontmost", apps(), {{1, 1}}, LaneTarget::WindowsLane, std::nullopt,
                 {"safari", "2"}, 1},
        LaneCase{"WindowsLaneOnLeaf", apps(), {{0, 2}}, LaneTarget::WindowsLane, std::nullopt, {"finder"}, 0},
        LaneCase{"ProfileLaneFound", apps(), {{0, 0}}, LaneTarget::ProfileLane, "chrome",
                 {"chrome", "chrome::p1", "chrome::p1::minimized", "3"}, 1},
        LaneCase{"ProfileLaneWithoutFrontmost", apps(), {{0, 1}, {1, 1}}, LaneTarget::ProfileLane, std::nullopt,
                 {"chrome", "6"}, 1},
        // Expanding re-opens the previews below the focused row afresh.
        LaneCase{"ProfileLaneFromDeepRow", apps(), {{0, 1}, {2, 1}}, LaneTarget::ProfileLane, std::nullopt,
                 {"chrome", "chrome::p1", "chrome::p1::minimized", "3"}, 1},
        LaneCase{"SpacesLaneWithoutModes", apps(), {{1, 1}}, LaneTarget::SpacesLane, std::nullopt, {"safari", "2"}, 1},
        LaneCase{"SpacesLane", with_modes(), {{1, 1}}, LaneTarget::SpacesLane, std::nullopt,
                 {"mode::spaces", "space::1", "1"}, 1},
        LaneCase{"ModeSelectorWithoutModes", apps(), {{1, 1}}, LaneTarget::ModeSelector, std::nullopt, {"safari", "2"}, 1},
        LaneCase{"ModeSelector", with_modes(), {{0, 1}, {1, 1}}, LaneTarget::ModeSelector, std::nullopt,
                 {"mode::windows", "safari", "1"}, 0},
        // With the mode groups on top the frontmost application is not there.
        LaneCase{"AppRowWithModes", with_modes(), {{1, 1}}, LaneTarget::AppRow, "chrome",
                 {"mode::windows", "chrome", "chrome::p1", "chrome::p1::minimized", "3"}, 1},
        LaneCase{"ProfileLaneWithModes", with_modes(), {{1, 1}}, LaneTarget::ProfileLane, "chrome",
                 {"mode::windows", "chrome", "chrome::p1", "chrome::p1::minimized", "3"}, 1},
        LaneCase{"WindowsLaneWithModes", with_modes(), {{1, 1}}, LaneTarget::WindowsLane, "chrome",
                 {"mode::windows", "chrome", "chrome::p1", "chrome::p1::minimized", "3"}, 4},
        LaneCase{"WindowsLaneWithModesFromWindowsRow", with_modes(), {}, LaneTarget::WindowsLane, std::nullopt,
                 {"mode::windows", "safari", "1"}, 2}),
    [](const testing::TestParamInfo<LaneCase>& row) { return row.param.name; });

TEST(LaneJumps, SpacesLaneTakesASpaceGroupFirst) {
    // The target is the first top-level group that is a Space group or is
    // labelled "Spaces", so a Space group standing first wins.
    Entry sg = with_group(G("a::space::1", "2 windows", {L("1"), L("2")}), [](auto& g) { g.is_space_group = true; });
    // The Space group stands at index 1, ahead of mode::spaces at index 2, so the order of this
    // list decides the outcome.
    SwitcherState s({mode("mode::windows", "Windows", {L("9")}), sg,
                     mode("mode::spaces", "Spaces", {space("space::1", "Desktop", {})})});
    navigate_to_lane(s, LaneTarget::SpacesLane, std::nullopt);
    EXPECT_EQ(path(s), (Path{"a::space::1", "1"}));
    EXPECT_EQ(s.current(), 1u);
}

TEST(LaneJumps, SpacesLaneWithoutTargetDoesNothing) {
    SwitcherState s({mode("mode::windows", "Windows", {L("9"), L("8")}), mode("mode::other", "Other", {L("7")})});
    // Picks the second window first, so that a jump that reset the selection would show as "9"
    // instead of "8".
    s.select_at(1, 1);
    navigate_to_lane(s, LaneTarget::SpacesLane, std::nullopt);
    EXPECT_EQ(path(s), (Path{"mode::windows", "8"}));
    EXPECT_EQ(s.current(), 1u);
}

// The lane ends on the entry with nothing below it, here the tab in row 2, and not on window "1"
// in row 1.
TEST(LaneJumps, WindowsLaneStopsAtTabs) {
    SwitcherState s({G("app", {tabs_group("1", "Win", {L("tab::b::1::1")})})});
    navigate_to_lane(s, LaneTarget::WindowsLane, "app");
    // The window with tabs is a group: expand opens its tabs on demand.
    EXPECT_EQ(path(s), (Path{"app", "1", "tab::b::1::1"}));
    EXPECT_EQ(s.current(), 2u);
}

TEST(LaneJumps, FoundIndexBeyondSearchResultsIsSkipped) {
    SwitcherState s(apps());
    s.search = "safari";
    s.refresh_search();
    // Stops the test if the search did not shrink the top row: finder has index 2 in the full
    // list, and the jump is out of reach just because one entry is left.
    ASSERT_EQ(s.frames()[0].entries.size(), 1u);
    navigate_to_lane(s, LaneTarget::AppRow, "finder");
    EXPECT_EQ(path(s), (Path{"safari", "1"}));
}

}  // namespace
