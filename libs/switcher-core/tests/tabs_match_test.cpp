/*
 * Follows browser tabs from a flat listing to their place in the switcher tree. Tabs are first
 * grouped into browser windows, these are paired with the windows of running apps, and the leaf of
 * a paired window can then be replaced by a group holding its tabs. Further tests cover the ids
 * that tie a tab leaf to its browser, window and index, and the choice of label and icons. Small
 * builders create the inputs, and the pairing and id rules are run from tables.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "switcher_core/tabs.hpp"

namespace {

using namespace switcher_core;
using entry::Entry;
using entry::EntryId;
using entry::Group;
using entry::Leaf;
using image_ref::ImageRef;
using raw::RawApp;
using raw::RawWindow;
using raw::Rect;
using tabs::BrowserTab;
using tabs::BrowserWindowTabs;
using tabs::TabBounds;

// Tabs share one fixed URL; a test that depends on the URL sets its own afterwards.
BrowserTab tab(std::string browser, std::string window, std::uint64_t index, std::string title = "t",
               bool active = false, std::optional<TabBounds> bounds = std::nullopt, std::string name = "") {
    BrowserTab t;
    t.browser_id = std::move(browser);
    t.window_id = std::move(window);
    t.window_name = std::move(name);
    t.title = std::move(title);
    t.url = "https://example.com/";
    t.index = index;
    t.bounds = bounds;
    t.active = active;
    return t;
}

TEST(TabGrouping, WindowsInFirstSeenOrderTabsByIndex) {
    // Window 1 arrives with indexes 3, 1, 2. Its name comes from the tab listed first, although
    // that one sorts last. That tab has no bounds, so the window takes {1, 2, 3, 4} from a later
    // tab, and the differing bounds of the third one are ignored.
    const auto windows = tabs::group_tab_windows({
        tab("b", "1", 3, "c", false, std::nullopt, "first name"),
        tab("b", "2", 1, "x"),
        tab("b", "1", 1, "a", false, TabBounds{1, 2, 3, 4}, "later name"),
        tab("b", "1", 2, "b", false, TabBounds{9, 9, 9, 9}),
        tab("other", "1", 1, "o"),
    });
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows[0].window_id, "1");
    EXPECT_EQ(windows[0].window_name, "first name");
    EXPECT_EQ(windows[0].bounds, (TabBounds{1, 2, 3, 4}));
    ASSERT_EQ(windows[0].tabs.size(), 3u);
    EXPECT_EQ(windows[0].tabs[0].title, "a");
    EXPECT_EQ(windows[0].tabs[1].title, "b");
    EXPECT_EQ(windows[0].tabs[2].title, "c");
    EXPECT_EQ(windows[1].window_id, "2");
    EXPECT_EQ(windows[1].bounds, std::nullopt);
    // Same window id under another browser is another window.
    EXPECT_EQ(windows[2].browser_id, "other");
}

// Sorting by index has to be stable: two tabs with index 2 stay as they were listed.
TEST(TabGrouping, EqualIndexesKeepListingOrder) {
    const auto windows = tabs::group_tab_windows({tab("b", "1", 2, "first"), tab("b", "1", 2, "second")});
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].tabs[0].title, "first");
    EXPECT_EQ(windows[0].tabs[1].title, "second");
}

// Both pairs join to "abc", so a grouping key made by plain concatenation would merge two
// browsers' windows.
TEST(TabGrouping, IdsThatConcatenateAlikeStayApart) {
    const auto windows = tabs::group_tab_windows({tab("ab", "c", 1), tab("a", "bc", 1)});
    EXPECT_EQ(windows.size(), 2u);
}

RawWindow win(std::string id, std::string title, std::optional<Rect> bounds = std::nullopt) {
    RawWindow w;
    w.id = std::move(id);
    w.title = std::move(title);
    w.bounds = bounds;
    return w;
}

RawApp app(std::string id, std::vector<RawWindow> windows, std::string icon = "/icon.png") {
    RawApp a;
    a.id = std::move(id);
    // Taken from a.id, since the parameter has already been moved from.
    a.display_name = a.id;
    a.windows = std::move(windows);
    a.icon = ImageRef::path(std::move(icon));
    return a;
}

BrowserWindowTabs bwin(std::string browser, std::string id, std::string name, std::vector<BrowserTab> tabs_,
                       std::optional<TabBounds> bounds = std::nullopt) {
    BrowserWindowTabs w;
    w.browser_id = std::move(browser);
    w.window_id = std::move(id);
    w.window_name = std::move(name);
    w.tabs = std::move(tabs_);
    w.bounds = bounds;
    return w;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Reduces matches to pairs of app window id and browser window id and keeps their order, so
// comparing the result also checks the order of matching. It reads through a pointer into the
// listing, which must still exist at this point.
Pairs pairs_of(const std::vector<tabs::WindowMatch>& matches) {
    Pairs out;
    for (const auto& m : matches) out.emplace_back(m.window_id, m.browser_window->window_id);
    return out;
}

struct MatchCase {
    const char* name;
    // Apps with the same id pool their windows, even with another app between them.
    std::vector<RawApp> apps;
    // Several rows carry spare windows on purpose. When one app window and one browser window are
    // left over, they are paired whatever their titles say, so without the spares a rule that
    // failed would be covered up by that last step.
    std::vector<BrowserWindowTabs> listing;
    // In the order the pairs are made: browsers follow the listing and not the app list, so in
    // "BrowsersSeparately" window 10 comes before window 20.
    Pairs expected;
};

// Pairing runs by bounds first, then by titles, then by the last remaining pair. In
// "OrderIsBoundsThenTitlesThenLast" the listing has z, y, x, but x is paired first by its frame, y
// next by its name, and z takes window 12, the only one left.
class TabMatching : public testing::TestWithParam<MatchCase> {};

// Frames match when position and size each differ by at most 4: {0, 0, 400, 300} and {2, 3, 404,
// 296} do, a left edge 5 off does not. A frame match must also be unique on both sides. If two
// windows are in range, even with one of them exact, the decision falls to the later steps.
TEST_P(TabMatching, PairsWindows) {
    const MatchCase& c = GetParam();
    EXPECT_EQ(pairs_of(tabs::match_windows(c.apps, c.listing)), c.expected);
}

const std::string C = "com.google.Chrome";

// Title rules go from strict to loose. A window name that equals the title wins over an active
// tab's title, so in "WindowNameBeforeActiveTab" b is paired before a. A longer title matches only
// if a spaced hyphen, en dash or em dash follows the prefix: "Inbox" fits "Inbox - Mail", but
// "Inbo" does not, and neither does "Report" with "Report:Summary". With several active tabs the
// first by index counts. Empty titles match nothing, and letter case matters.
INSTANTIATE_TEST_SUITE_P(
    Cases, TabMatching,
    testing::Values(
        MatchCase{"BoundsWithinFour",
                  {app(C, {win("10", "", Rect{100, 100, 800, 600}), win("11", "", Rect{0, 0, 400, 300})})},
                  {bwin(C, "a", "", {tab(C, "a", 1)}, TabBounds{2, 3, 404, 296}),
                   bwin(C, "b", "", {tab(C, "b", 1)}, TabBounds{104, 96, 796, 604})},
                  {{"11", "a"}, {"10", "b"}}},
        MatchCase{"BoundsFiveOffIsNoMatch",
                  {app(C, {win("10", "", Rect{0, 0, 400, 300}), win("11", "", Rect{500, 0, 400, 300})})},
                  {bwin(C, "a", "", {tab(C, "a", 1)}, TabBounds{5, 0, 400, 300}),
                   bwin(C, "b", "", {tab(C, "b", 1)}, TabBounds{900, 0, 400, 300})},
                  {}},
        MatchCase{"FractionalBoundsComparedAsDoubles",
                  {app(C, {win("10", "", Rect{0.5, 0, 400, 300}), win("11", "", Rect{800, 0, 400, 300})})},
                  {bwin(C, "a", "", {tab(C, "a", 1)}, TabBounds{5, 0, 400, 300}),
                   bwin(C, "b", "", {tab(C, "b", 1)}, TabBounds{2000, 0, 1, 1})},
                  {}},  // 4.5 apart: rounding the window frame would have paired them
        MatchCase{"TwinBrowserWindowsFallToTitles",
                  {app(C, {win("10", "Mail"), win("11", "News", Rect{0, 0, 400, 300})})},
                  {bwin(C, "a", "News", {tab(C, "a", 1)}, TabBounds{0, 0, 400, 300}),
                   bwin(C, "b", "Mail", {tab(C, "b", 1)}, TabBounds{2, 2, 400, 300})},
                  {{"11", "a"}, {"10", "b"}}},
        MatchCase{"TwoSwitcherWindowsInRangeEvenIfOneExact",
                  {app(C, {win("10", "x", Rect{0, 0, 400, 300}), win("11", "y", Rect{1, 1, 400, 300}),
                           win("12", "z")})},
                  {bwin(C, "a", "", {tab(C, "a", 1)}, TabBounds{0, 0, 400, 300})},
                  {}},
        MatchCase{"WindowNameBeforeActiveTab",
                  {app(C, {win("10", "Docs"), win("11", "Inbox"), win("12", "Other")})},
                  {bwin(C, "a", "", {tab(C, "a", 1, "Inbox", true)}), bwin(C, "b", "Docs", {tab(C, "b", 1, "Zzz", true)})},
                  {{"10", "b"}, {"11", "a"}}},
        MatchCase{"ActiveTabIsFirstActiveInIndexOrder",
                  {app(C, {win("10", "Two"), win("11", "One"), win("12", "x")})},
                  {bwin(C, "a", "", {tab(C, "a", 1, "One", true), tab(C, "a", 2, "Two", true)})},
                  {{"11", "a"}}},
        MatchCase{"PrefixWithHyphen",
                  {app(C, {win("10", "Inbox - Mail - Google Chrome"), win("11", "x")})},
                  {bwin(C, "a", "", {tab(C, "a", 1, "Inbox - Mail", true)}), bwin(C, "b", "", {tab(C, "b", 1, "q")}),
                   bwin(C, "c", "", {tab(C, "c", 1, "r")})},
                  {{"10", "a"}}},
        MatchCase{"PrefixShortTitle",
                  {app(C, {win("10", "Inbox - Mail - Google Chrome"), win("11", "x")})},
                  {bwin(C, "a", "", {tab(C, "a", 1, "Inbox", true)}), bwin(C, "b", "", {tab(C, "b", 1, "q")}),
                   bwin(C, "c", "", {tab(C, "c", 1, "r")})},
                  {{"10", "a"}}},
        MatchCase{"PrefixMidWordFailsWindowNameSaves",
                  {app(C, {win("10", "Inbox - Mail"), win("11", "x")})},
                  {bwin(C, "a", "Inbox", {tab(C, "a", 1, "Inbo", true)}), bwin(C, "b", "", {tab(C, "b", 1, "q")}),
                   bwin(C, "c", "", {tab(C, "c", 1, "r")})},
                  {{"10", "a"}}},
        MatchCase{"PrefixMidWordNoMatch",
                  {app(C, {win("10", "Inbox - Mail"), win("11", "x")})},
                  {bwin(C, "a", "", {tab(C, "a", 1, "Inbo", true)}), bwin(C, "b", "", {tab(C, "b", 1, "q")}),
                   bwin(C, "c", "", {tab(C, "c", 1, "r")})},
                  {}},
        MatchCase{"PrefixEnDash",
                  {app(C, {win("10", "Report \u2013 Summary"), win("11", "Plan \u2014 Draft"), win("12", "Report:Summary")})},
                  {bwin(C, "a", "", {tab(C, "a", 1, "Report", true)}), bwin(C, "b", "", {tab(C, "b", 1, "Plan", true)}),
                   bwin(C, "c", "", {tab(C, "c", 1, "Q")}), bwin(C, "d", "", {tab(C, "d", 1, "R")})},
                  {{"10", "a"}, {"11", "b"}}},
        MatchCase{"ColonIsNoSeparator",
                  {app(C, {win("10", "Report:Summary"), win("11", "zzz")})},
                  {bwin(C, "a", "", {tab(C, "a", 1, "Report", true)}), bwin(C, "b", "", {tab(C, "b", 1, "q")})},
                  {}},
        MatchCase{"TitlesAreCaseSensitive",
                  {app(C, {win("10", "inbox"), win("11", "zzz")})},
                  {bwin(C, "a", "Inbox", {tab(C, "a", 1, "Inbox", true)}), bwin(C, "b", "", {tab(C, "b", 1, "q")})},
                  {}},
        MatchCase{"LastPairEvenWithEmptyTitle",
                  {app(C, {win("10", "")})},
                  {bwin(C, "a", "Whatever", {tab(C, "a", 1, "T", true)})},
                  {{"10", "a"}}},
        MatchCase{"EmptyTitleNeverMatchesEmptyName",
                  {app(C, {win("10", ""), win("11", "")})},
                  {bwin(C, "a", "", {tab(C, "a", 1, "", true)}), bwin(C, "b", "", {tab(C, "b", 1, "")})},
                  {}},
        MatchCase{"BrowserNotRunning",
                  {app("com.apple.Safari", {win("10", "Docs")})},
                  {bwin(C, "a", "Docs", {tab(C, "a", 1)})},
                  {}},
        MatchCase{"AppsWithSameIdPoolWindows",
                  {app(C, {win("10", "One")}, "/first.png"), app("x", {win("5", "Two")}), app(C, {win("11", "Two")})},
                  {bwin(C, "a", "Two", {tab(C, "a", 1)}), bwin(C, "b", "One", {tab(C, "b", 1)})},
                  {{"11", "a"}, {"10", "b"}}},
        MatchCase{"BrowsersSeparately",
                  {app("s", {win("20", "Same")}), app(C, {win("10", "Same")})},
                  {bwin(C, "a", "Same", {tab(C, "a", 1)}), bwin("s", "a", "Same", {tab("s", "a", 1)})},
                  {{"10", "a"}, {"20", "a"}}},
        MatchCase{"OrderIsBoundsThenTitlesThenLast",
                  {app(C, {win("10", "Title"), win("11", "", Rect{0, 0, 100, 100}), win("12", "")})},
                  {bwin(C, "z", "", {tab(C, "z", 1)}), bwin(C, "y", "Title", {tab(C, "y", 1)}),
                   bwin(C, "x", "", {tab(C, "x", 1)}, TabBounds{0, 0, 100, 100})},
                  {{"11", "x"}, {"10", "y"}, {"12", "z"}}}),
    [](const testing::TestParamInfo<MatchCase>& row) { return row.param.name; });

TEST(TabMatching, MatchCarriesFirstAppIconAndPointsIntoListing) {
    const std::vector<RawApp> apps = {app(C, {win("10", "One")}, "/first.png"), app(C, {}, "/second.png")};
    const std::vector<BrowserWindowTabs> listing = {bwin(C, "a", "One", {tab(C, "a", 1)})};
    const auto matches = tabs::match_windows(apps, listing);
    ASSERT_EQ(matches.size(), 1u);
    // Two apps share the id; the icon is that of the first, not of the later one, which has no
    // windows.
    EXPECT_EQ(matches[0].icon, ImageRef::path("/first.png"));
    // Compares addresses: a match refers to the element of the listing and holds no copy, so the
    // listing must outlive the matches and must not be resized meanwhile.
    EXPECT_EQ(matches[0].browser_window, &listing[0]);
}

Leaf leaf(std::string id, std::string label = "") {
    Leaf l(std::move(id), std::move(label), ImageRef::path("/i.png"));
    // Differs from the main icon, so that mixing up the two would show in a comparison.
    l.app_icon = ImageRef::path("/badge.png");
    return l;
}

TEST(AttachTabs, WindowLeavesBecomeTabGroupsInPlace) {
    Leaf window = leaf("10", "Window");
    window.minimized = true;
    window.space_cluster_start = true;
    // The window to be replaced sits between two leaves without tabs, which shows that the new
    // group takes its exact position. The local name hides the app() helper for the rest of this
    // test.
    Group app("app", "App", ImageRef(), {Entry(leaf("9")), Entry(window), Entry(leaf("11"))});
    app.is_other_group = true;
    app.app_icon = ImageRef::path("/a.png");
    const std::vector<Entry> root = {Entry(app), Entry(leaf("12"))};

    // Keyed by entry id. The three entries cover the cases of a leaf with tabs, a leaf with an
    // empty list, and a group whose id happens to be in the map.
    tabs::TabMap map;
    map[EntryId("10")] = {leaf("tab::b::w::1", "T1"), leaf("tab::b::w::2", "T2")};
    map[EntryId("12")] = {};  // an empty list keeps the leaf
    map[EntryId("app")] = {leaf("tab::b::w::3")};  // groups are never replaced

    const auto out = tabs::attach_tabs(root, map);
    ASSERT_EQ(out.size(), 2u);
    // Gives null for a leaf, hence the fatal check before the group is used.
    const Group* g = out[0].as_group();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->id, "app");
    EXPECT_TRUE(g->is_other_group);
    EXPECT_EQ(g->app_icon, ImageRef::path("/a.png"));
    ASSERT_EQ(g->children.size(), 3u);
    EXPECT_EQ(g->children[0], Entry(leaf("9")));
    EXPECT_EQ(g->children[2], Entry(leaf("11")));

    const Group* tg = g->children[1].as_group();
    ASSERT_NE(tg, nullptr);
    // The new group takes over id, label, icon and app icon of the leaf it replaces, and the tab
    // leaves become its children in map order. It is also marked to expand on demand, which a
    // group built by hand has to set before the two compare equal.
    Group expected("10", "Window", ImageRef::path("/i.png"),
                   {Entry(leaf("tab::b::w::1", "T1")), Entry(leaf("tab::b::w::2", "T2"))});
    expected.app_icon = ImageRef::path("/badge.png");
    expected.expand_on_demand = true;
    EXPECT_EQ(*tg, expected);

    // Window 12 is in the map with no tabs; turning it into a group would leave one without
    // children.
    EXPECT_TRUE(out[1].is_leaf());
    // The input stays as it was.
    EXPECT_TRUE(root[0].children()[1].is_leaf());
}

TEST(AttachTabs, EmptyMapCopiesTree) {
    const std::vector<Entry> root = {Entry(Group("g", "G", ImageRef(), {})), Entry(leaf("1"))};
    // Compares the whole tree by value, including a group that had no children to begin with.
    EXPECT_EQ(tabs::attach_tabs(root, {}), root);
}

struct IdCase {
    std::string id;
    // No value means that the id does not name a tab.
    std::optional<tabs::TabEntryId> parsed;
};

class TabEntryIds : public testing::TestWithParam<IdCase> {};

TEST_P(TabEntryIds, Parse) { EXPECT_EQ(tabs::parse_tab_entry_id(GetParam().id), GetParam().parsed); }

// The text after "tab::" is split at "::" from the left, so "a:::b::3" gives browser "a" and
// window ":b". Empty parts, a fourth part and a capital "Tab" are refused. The index follows the
// limits of the listing: one plus sign is allowed, 0 and 18446744073709551616 are not.
INSTANTIATE_TEST_SUITE_P(
    Cases, TabEntryIds,
    testing::Values(IdCase{"tab::com.apple.Safari::w1::2", tabs::TabEntryId{"com.apple.Safari", "w1", 2}},
                    IdCase{"tab::a::b::+7", tabs::TabEntryId{"a", "b", 7}},
                    IdCase{"tab::a::b::18446744073709551615", tabs::TabEntryId{"a", "b", 18446744073709551615ull}},
                    IdCase{"tab::a:::b::3", tabs::TabEntryId{"a", ":b", 3}},
                    IdCase{"tab::a::b::0", std::nullopt}, IdCase{"tab::a::::3", std::nullopt},
                    IdCase{"tab::::b::3", std::nullopt}, IdCase{"tab::a::b::3::4", std::nullopt},
                    IdCase{"tab::a::b::", std::nullopt}, IdCase{"tab::a::b::-1", std::nullopt},
                    IdCase{"tab::a::b::+", std::nullopt}, IdCase{"tab::a::b::3x", std::nullopt},
                    IdCase{"tab::a::b::18446744073709551616", std::nullopt}, IdCase{"tab::a::b", std::nullopt},
                    IdCase{"Tab::a::b::3", std::nullopt}, IdCase{"1234", std::nullopt}));

// The id written by tab_leaf and the parser must agree on one format, because the id is what leads
// from a leaf back to its tab. A change to one side needs the same change on the other.
TEST(TabEntryIds, RoundTripThroughLeaf) {
    BrowserTab t = tab("com.google.Chrome", "1234", 3, "Docs");
    const Leaf l = tabs::tab_leaf(t, ImageRef::path("/thumb.png"), ImageRef());
    EXPECT_EQ(l.id, "tab::com.google.Chrome::1234::3");
    EXPECT_EQ(tabs::parse_tab_entry_id(l.id), (tabs::TabEntryId{"com.google.Chrome", "1234", 3}));
    EXPECT_EQ(l.label, "Docs");
    EXPECT_EQ(l.icon, ImageRef::path("/thumb.png"));
    EXPECT_FALSE(l.minimized || l.is_pinned || l.space_cluster_start);
}

TEST(TabLabels, TitleThenUrlThenUntitled) {
    // The same tab is altered step by step below. Its title keeps its outer blanks in the label,
    // since blanks matter only when deciding whether the text is empty.
    BrowserTab t = tab("b", "w", 1, " Docs ");
    t.url = "https://u";
    EXPECT_EQ(tabs::tab_label(t), " Docs ");
    // A no-break space counts as blank too, so this title gives way to the URL; the em space used
    // as URL below does the same and leaves "Untitled".
    t.title = " \u00A0\t";
    EXPECT_EQ(tabs::tab_label(t), "https://u");
    t.url = "\u2003";
    EXPECT_EQ(tabs::tab_label(t), "Untitled");
}

TEST(TabIcons, ThumbnailFaviconFallback) {
    const ImageRef thumb = ImageRef::path("/thumb"), fav = ImageRef::path("/fav"), app_icon = ImageRef::path("/app");
    // The first of the pair is the main icon, the second the badge on it. With a thumbnail, the
    // badge is the favicon or else the app icon. Without one, the favicon or app icon moves up to
    // the main place and the badge stays empty, so the app icon is not shown beside a favicon.
    EXPECT_EQ(tabs::tab_icons({thumb, fav}, app_icon), std::make_pair(thumb, fav));
    EXPECT_EQ(tabs::tab_icons({thumb, std::nullopt}, app_icon), std::make_pair(thumb, app_icon));
    EXPECT_EQ(tabs::tab_icons({std::nullopt, fav}, app_icon), std::make_pair(fav, ImageRef()));
    EXPECT_EQ(tabs::tab_icons({std::nullopt, std::nullopt}, app_icon), std::make_pair(app_icon, ImageRef()));
}

}  // namespace
