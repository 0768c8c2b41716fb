/*
 * Checks how a query turns an entry tree into result rows under the MatchSwitcher, Flat and List
 * layouts. Most tests go through searched, which sets layout, tabs and query on a fresh state and
 * then calls refresh_search; shape and path turn the outcome into strings to compare. A changed
 * query or layout takes effect only with the next refresh_search call, so tests that edit a state
 * call it again. The later groups add browser tabs, Spaces and copied states, and the SearchSteps
 * tests call the matching functions directly, without a state.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nav_tree.hpp"
#include "switcher_core/search.hpp"
#include "switcher_core/state.hpp"

namespace {

using namespace nav_tree;
using switcher_core::entry::EntryId;
using switcher_core::raw::SearchLayout;
using switcher_core::state::SwitcherState;
namespace state = switcher_core::state;
namespace search = switcher_core::search;

using Ids = std::vector<std::string>;
using Path = std::vector<std::string>;

// The labels overlap on purpose: "mail" occurs in a Safari window, a Chrome window and the label
// of a group without children, so one query can hit several levels. The pinned entry comes last.
std::vector<Entry> desktop() {
    return {
        G("safari", "Safari", {L("1", "Docs"), L("2", "Gmail - Inbox")}),
        G("chrome", "Google Chrome",
          {G("chrome::p", "Work", {L("3", "Inbox - Mail"), L("4", "Calendar")}), L("5", "Downloads")}),
        G("term", "Terminal", {L("6", "zsh")}),
        G("empty", "Mail Drafts", {}),
        L("notes", "Notes"),
        pinned("__korvel_settings__", "Settings"),
    };
}

SwitcherState searched(std::vector<Entry> root, SearchLayout layout, std::string query,
                       switcher_core::tabs::TabMap tabs = {}) {
    SwitcherState s(std::move(root));
    s.search_layout = layout;
    s.search_tabs = std::move(tabs);
    s.search = std::move(query);
    // Has to come after the assignments above, since it computes the rows from the fields as they
    // stand at this moment.
    s.refresh_search();
    return s;
}

// Row 0's ids, each group followed by its kept children in brackets.
std::string shape(std::span<const Entry> entries) {
    std::string out;
    for (const Entry& e : entries) {
        if (!out.empty()) out += ' ';
        out += e.id();
        // A group gets brackets even without children, so "empty[]" can be told from a leaf such
        // as "notes".
        if (e.is_group()) out += "[" + shape(e.children()) + "]";
    }
    return out;
}

// One search over the desktop tree: layout and query go in, and row0 is the expected first row as
// shape writes it. The name becomes part of the test's name, so it must be unique and made of
// letters and digits.
struct SearchCase {
    const char* name;
    SearchLayout layout;
    std::string query;
    std::string row0;
};

class SearchLayouts : public testing::TestWithParam<SearchCase> {};

TEST_P(SearchLayouts, Results) {
    const SearchCase& c = GetParam();
    const SwitcherState s = searched(desktop(), c.layout, c.query);
    // Row 0 can be read even when nothing matches: the row is then empty and shape gives "".
    EXPECT_EQ(shape(s.frames()[0].entries), c.row0);
    EXPECT_EQ(s.current(), 0u);
}

// The complete desktop tree in shape's notation, expected whenever the query holds no words.
const std::string whole =
    "safari[1 2] chrome[chrome::p[3 4] 5] term[6] empty[] notes __korvel_settings__";

// A query is split into words, and each must occur somewhere in the entry's label joined with the
// labels above it. "work cal" keeps window 4, whose text is "google chrome work calendar". "chrome
// work" is already met by the group chrome::p, so both its windows stay, while 5 goes because
// "google chrome downloads" lacks "work". Flat lists leaves and childless groups in tree order;
// List puts each kept group in front of its own kept descendants.
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchLayouts,
    testing::Values(
        SearchCase{"MatchEmptyQueryKeepsAll", SearchLayout::MatchSwitcher, "", whole},
        SearchCase{"MatchBlankQueryKeepsAll", SearchLayout::MatchSwitcher, " \t\u3000 ", whole},
        SearchCase{"MatchSubstringAnyCase", SearchLayout::MatchSwitcher, "MAIL",
                   "safari[2] chrome[chrome::p[3]] empty[]"},
        SearchCase{"MatchAllWordsNeeded", SearchLayout::MatchSwitcher, "mail inbox", "safari[2] chrome[chrome::p[3]]"},
        SearchCase{"MatchGroupLabelKeepsAllBelow", SearchLayout::MatchSwitcher, "chrome",
                   "chrome[chrome::p[3 4] 5]"},
        SearchCase{"MatchAncestorLabelsInText", SearchLayout::MatchSwitcher, "safari docs", "safari[1]"},
        SearchCase{"MatchWordOrderFree", SearchLayout::MatchSwitcher, "docs safari", "safari[1]"},
        SearchCase{"MatchMiddleGroupLabel", SearchLayout::MatchSwitcher, "work cal", "chrome[chrome::p[4]]"},
        SearchCase{"MatchNoHit", SearchLayout::MatchSwitcher, "xyz", ""},
        SearchCase{"MatchWordsSpanLabels", SearchLayout::MatchSwitcher, "chrome work", "chrome[chrome::p[3 4]]"},
        SearchCase{"FlatEmptyQueryListsLeaves", SearchLayout::Flat, "", "1 2 3 4 5 6 empty[] notes __korvel_settings__"},
        SearchCase{"FlatFilters", SearchLayout::Flat, "inbox", "2 3"},
        SearchCase{"FlatEmptyGroupByOwnLabel", SearchLayout::Flat, "drafts", "empty[]"},
        SearchCase{"FlatNoHit", SearchLayout::Flat, "xyz", ""},
        SearchCase{"ListEmptyQueryFlattensAll", SearchLayout::List, "",
                   "safari[1 2] 1 2 chrome[chrome::p[3 4] 5] chrome::p[3 4] 3 4 5 term[6] 6 empty[] notes "
                   "__korvel_settings__"},
        SearchCase{"ListFilters", SearchLayout::List, "inbox", "safari[2] 2 chrome[chrome::p[3]] chrome::p[3] 3"},
        SearchCase{"ListNoHit", SearchLayout::List, "xyz", ""}),
    [](const testing::TestParamInfo<SearchCase>& row) { return row.param.name; });

TEST(Search, ListIndentsAreDepths) {
    const SwitcherState s = searched(desktop(), SearchLayout::List, "inbox");
    // The row is safari, 2, chrome, chrome::p, 3, so each number is the entry's depth in the tree.
    // The other layouts leave the list empty.
    EXPECT_THAT(s.indents(), testing::ElementsAre(0u, 1u, 0u, 1u, 2u));
    EXPECT_EQ(s.frames().size(), 1u);
    const SwitcherState m = searched(desktop(), SearchLayout::MatchSwitcher, "inbox");
    EXPECT_TRUE(m.indents().empty());
}

TEST(Search, LayoutSwitchClearsIndents) {
    SwitcherState s = searched(desktop(), SearchLayout::List, "inbox");
    s.search_layout = SearchLayout::Flat;
    s.refresh_search();
    // Indents belong to the List row they were computed for; left over, they would be applied to
    // the two Flat entries.
    EXPECT_TRUE(s.indents().empty());
    EXPECT_EQ(shape(s.frames()[0].entries), "2 3");
}

TEST(Search, MatchSwitcherOpensPreviewsOfTheFirstResult) {
    const SwitcherState s = searched(desktop(), SearchLayout::MatchSwitcher, "inbox");
    // The preview row is built from the filtered group, so it starts at window 2 and not at window
    // 1, which the query dropped.
    EXPECT_EQ(path(s), (Path{"safari", "2"}));
}

TEST(Search, NoResultIsOneEmptyRow) {
    const SwitcherState s = searched(desktop(), SearchLayout::MatchSwitcher, "nothing here");
    // Even without a hit there is one row, so code that reads frames()[0] needs no special case.
    ASSERT_EQ(s.frames().size(), 1u);
    EXPECT_TRUE(s.frames()[0].entries.empty());
    EXPECT_EQ(s.frames()[0].selected, 0u);
}

TEST(Search, FirstSelectionSkipsPinned) {
    std::vector<Entry> root = {pinned("__korvel_settings__", "Settings"), L("1", "Setup"), pinned("p", "Set")};
    // All three labels contain "set", so the row is complete and index 1 is the first entry that
    // is not pinned.
    EXPECT_EQ(searched(root, SearchLayout::Flat, "set").frames()[0].selected, 1u);
    std::vector<Entry> all_pinned = {pinned("__korvel_settings__", "Settings")};
    // With nothing but pinned entries the selection falls back to index 0.
    EXPECT_EQ(searched(all_pinned, SearchLayout::List, "set").frames()[0].selected, 0u);
}

TEST(Search, WithoutQueryNothingChanges) {
    SwitcherState s(desktop());
    s.next();
    // The search field is not set here, which differs from an empty query: an empty query starts a
    // search that keeps everything, while an unset one leaves rows and selection alone.
    s.refresh_search();
    EXPECT_EQ(path(s), (Path{"chrome", "chrome::p", "3"}));
}

TEST(Search, ShorterQueryWidensAgain) {
    SwitcherState s = searched(desktop(), SearchLayout::MatchSwitcher, "inbox m");
    // Both windows pass the single letter "m": "safari gmail - inbox" and "google chrome work
    // inbox - mail".
    EXPECT_EQ(shape(s.frames()[0].entries), "safari[2] chrome[chrome::p[3]]");
    s.search = "inbox";
    s.refresh_search();
    EXPECT_EQ(shape(s.frames()[0].entries), "safari[2] chrome[chrome::p[3]]");
    s.search = "";
    s.refresh_search();
    // Entries dropped by an earlier query come back, so each refresh has to start from the full
    // tree and not from the row shown last.
    EXPECT_EQ(shape(s.frames()[0].entries), whole);
}

TEST(Search, UnicodeLowerCasing) {
    std::vector<Entry> root = {L("1", "ÉCOLE"), L("2", "ΟΔΟΣ"), L("3", "İstanbul")};
    EXPECT_EQ(shape(searched(root, SearchLayout::Flat, "école").frames()[0].entries), "1");
    EXPECT_EQ(shape(searched(root, SearchLayout::Flat, "ÉCO").frames()[0].entries), "1");
    // Full lower-casing: a final capital sigma becomes the final form.
    EXPECT_EQ(shape(searched(root, SearchLayout::Flat, "οδος").frames()[0].entries), "2");
    // The query goes through the same lower-casing as the label, so typing it in capitals finds
    // the same entry.
    EXPECT_EQ(shape(searched(root, SearchLayout::Flat, "ΟΔΟΣ").frames()[0].entries), "2");
    EXPECT_EQ(shape(searched(root, SearchLayout::Flat, "i\u0307stan").frames()[0].entries), "3");
}

switcher_core::tabs::TabMap chrome_tabs() {
    switcher_core::tabs::TabMap map;
    // The key is the id of the window that owns the tabs, here window 3 in the Work group of the
    // desktop tree.
    map[EntryId("3")] = {{"tab::c::9::1", "Gmail", ImageRef()}, {"tab::c::9::2", "Maps", ImageRef()}};
    return map;
}

TEST(SearchTabs, MatchSwitcherFindsTabsUnderTheirWindow) {
    SwitcherState s = searched(desktop(), SearchLayout::MatchSwitcher, "chr gmail", chrome_tabs());
    // Only the Gmail tab has both words. Window 3 itself reads "inbox - mail", which does not
    // contain "gmail", and the Safari window with Gmail in its title lacks "chr".
    EXPECT_EQ(shape(s.frames()[0].entries), "chrome[chrome::p[3[tab::c::9::1]]]");
    // Tab groups open as previews during a search.
    EXPECT_EQ(path(s), (Path{"chrome", "chrome::p", "3", "tab::c::9::1"}));
    // The tabs are attached to the search results only; in the root, window 3 is still a leaf.
    EXPECT_TRUE(s.root()[1].children()[0].children()[0].is_leaf());
}

TEST(SearchTabs, CollapsingOutOfATabRowKeepsItsSelection) {
    SwitcherState s = searched(desktop(), SearchLayout::MatchSwitcher, "work inbox", chrome_tabs());
    // Goes down from chrome through chrome::p and window 3 to the tab row, which is row 3.
    for (int i = 0; i < 3; ++i) s.expand();
    ASSERT_EQ(s.current(), 3u);
    s.next();
    s.collapse();
    // During a search the tab row stays open below, still on the tab chosen.
    EXPECT_EQ(s.current(), 2u);
    ASSERT_EQ(s.frames().size(), 4u);
    EXPECT_EQ(s.frames()[3].selected, 1u);
}

TEST(SearchTabs, WindowTitleMatchKeepsAllTabs) {
    SwitcherState s = searched(desktop(), SearchLayout::MatchSwitcher, "work inbox", chrome_tabs());
    // Neither tab label contains "inbox". They stay because the window's own text meets the whole
    // query, and a matching group keeps all that is below it.
    EXPECT_EQ(shape(s.frames()[0].entries), "chrome[chrome::p[3[tab::c::9::1 tab::c::9::2]]]");
}

TEST(SearchTabs, FlatListsWindowThenItsMatchingTabs) {
    SwitcherState s = searched(desktop(), SearchLayout::Flat, "", chrome_tabs());
    EXPECT_EQ(shape(s.frames()[0].entries),
              "1 2 3 tab::c::9::1 tab::c::9::2 4 5 6 empty[] notes __korvel_settings__");
    // The window comes as a plain leaf without flags.
    EXPECT_TRUE(s.frames()[0].entries[2].is_leaf());
    // A tab's text has the window's ancestors but not the window's title.
    s.search = "inbox maps";
    s.refresh_search();
    // "maps" is only in the tab's text and "inbox" only in the window's, so no single candidate
    // has both words.
    EXPECT_EQ(shape(s.frames()[0].entries), "");
    s.search = "work maps";
    s.refresh_search();
    EXPECT_EQ(shape(s.frames()[0].entries), "tab::c::9::2");
}

TEST(SearchTabs, ListShowsTabsIndented) {
    SwitcherState s = searched(desktop(), SearchLayout::List, "maps", chrome_tabs());
    // Only the tab matches, yet each of its ancestors is listed as well, reduced to the branch
    // that leads to it. That makes four entries, one per depth.
    EXPECT_EQ(shape(s.frames()[0].entries), "chrome[chrome::p[3[tab::c::9::2]]] chrome::p[3[tab::c::9::2]] "
                                            "3[tab::c::9::2] tab::c::9::2");
    EXPECT_THAT(s.indents(), testing::ElementsAre(0u, 1u, 2u, 3u));
}

TEST(SearchSpaces, SpaceMatchesWholeAndIsNotListedInside) {
    std::vector<Entry> root = {
        mode("mode::spaces", "Spaces",
             {space("space::1", "Desktop 1", {G("a", "Safari", {L("1", "Docs")}), L("2", "Notes")}),
              space("space::2", "Desktop 2", {L("3", "Music")})}),
    };
    // One hit inside is enough to keep the Space with all its content: "docs" matches only window
    // 1, but window 2 stays too.
    EXPECT_EQ(shape(searched(root, SearchLayout::MatchSwitcher, "docs").frames()[0].entries),
              "mode::spaces[space::1[a[1] 2]]");
    // Flat takes a Space as one candidate with its own text only.
    EXPECT_EQ(shape(searched(root, SearchLayout::Flat, "docs").frames()[0].entries), "");
    EXPECT_EQ(shape(searched(root, SearchLayout::Flat, "desktop 1").frames()[0].entries), "space::1[a[1] 2]");
    const SwitcherState list = searched(root, SearchLayout::List, "docs");
    // The list stops at the Space: group a and its windows show up inside the brackets but get no
    // entries of their own.
    EXPECT_EQ(shape(list.frames()[0].entries), "mode::spaces[space::1[a[1] 2]] space::1[a[1] 2]");
    EXPECT_THAT(list.indents(), testing::ElementsAre(0u, 1u));
    EXPECT_EQ(shape(searched(root, SearchLayout::MatchSwitcher, "desktop 2").frames()[0].entries),
              "mode::spaces[space::2[3]]");
}

TEST(SearchSteps, Haystack) {
    const std::vector<std::string_view> ancestors = {"Google Chrome", "Work"};
    // Ancestors come first, from the outermost inwards, joined by single spaces and lower-cased.
    // With no ancestors there is no leading space.
    EXPECT_EQ(search::haystack(ancestors, "Inbox"), "google chrome work inbox");
    EXPECT_EQ(search::haystack({}, "ÉTÉ"), "été");
}

TEST(SearchSteps, MatchesWords) {
    const std::vector<std::string> words = {"mail", "in"};
    EXPECT_TRUE(search::matches_words("gmail - inbox", words));
    // "mail" is found inside "gmail", but "in" is missing, and each word has to be there.
    EXPECT_FALSE(search::matches_words("gmail", words));
    // Without words there is nothing to fail, which is why an empty or blank query keeps
    // everything.
    EXPECT_TRUE(search::matches_words("anything", {}));
    // The no-break space splits words like an ordinary one, and blanks at either end give no empty
    // words.
    EXPECT_EQ(search::search_words("  Foo\u00A0BAR\n"), (std::vector<std::string>{"foo", "bar"}));
}

TEST(SearchSteps, FilterAndCollectWithAncestors) {
    const std::vector<Entry> kids = {L("1", "Docs"), L("2", "Mail")};
    std::vector<std::string_view> ancestors = {"Safari"};
    const std::vector<std::string> words = {"safari", "mail"};
    EXPECT_EQ(shape(search::filter_tree(kids, ancestors, false, words)), "2");
    // With true, the children are kept without a test, as below a group that has already matched;
    // with false, "safari docs" fails for lack of "mail".
    EXPECT_EQ(shape(search::filter_tree(kids, ancestors, true, words)), "1 2");
    // "safari browser" alone lacks "mail", but the child's text "safari browser mail" has both
    // words, and one matching descendant is enough.
    EXPECT_TRUE(search::subtree_matches(kids, ancestors, "Browser", words));
    EXPECT_FALSE(search::subtree_matches(kids, ancestors, "Browser", std::vector<std::string>{"browser", "x"}));
    // The calls above must leave the caller's ancestor list at its old length, or the next texts
    // would contain stray labels.
    EXPECT_EQ(ancestors.size(), 1u);
    const auto candidates = search::collect_searchable(desktop(), ancestors);
    ASSERT_FALSE(candidates.empty());
    // The first "safari" comes from the ancestor passed in, the second from the desktop's own
    // Safari group.
    EXPECT_EQ(candidates[0].haystack, "safari safari docs");
    EXPECT_EQ(candidates[2].haystack, "safari google chrome work inbox - mail");
    const auto flat = search::flatten_list(kids, 2);
    ASSERT_EQ(flat.size(), 2u);
    // The second argument is the depth given to the top level, so children listed from 2 carry 2.
    EXPECT_EQ(flat[1].first, 2u);
}

}  // namespace

namespace {

TEST(SearchTabs, TabsCountInsideASpace) {
    std::vector<Entry> root = {space("space::1", "Desktop 1", {G("c", "Chrome", {L("3", "Inbox - Mail")})}),
                               space("space::2", "Desktop 2", {L("4", "Music")})};
    SwitcherState s = searched(root, SearchLayout::MatchSwitcher, "maps", chrome_tabs());
    // The Space matches through a tab and comes whole, tabs attached.
    EXPECT_EQ(shape(s.frames()[0].entries), "space::1[c[3[tab::c::9::1 tab::c::9::2]]]");
    s.search = "music";
    s.refresh_search();
    // Neither the labels nor the tabs in the first Space contain "music", so the whole Space drops
    // out.
    EXPECT_EQ(shape(s.frames()[0].entries), "space::2[4]");
}

TEST(SearchTabs, FlatWindowLeafDropsItsFlags) {
    Entry window = L("3", "Inbox - Mail");
    window.as_leaf()->minimized = true;
    window.as_leaf()->app_icon = ImageRef::path("/badge.png");
    SwitcherState s = searched({G("c", "Chrome", {window})}, SearchLayout::Flat, "inbox", chrome_tabs());
    // The tabs' texts leave out the window title, so "inbox" finds the window alone and entry 0 is
    // the one to look at.
    ASSERT_EQ(shape(s.frames()[0].entries), "3");
    const auto* leaf = s.frames()[0].entries[0].as_leaf();
    ASSERT_NE(leaf, nullptr);
    // The leaf is made anew from the window: the app icon is carried over, the minimized state is
    // not.
    EXPECT_FALSE(leaf->minimized);
    EXPECT_EQ(leaf->app_icon, ImageRef::path("/badge.png"));
}

}  // namespace

namespace {

TEST(Search, CopiesKeepTheirOwnResults) {
    SwitcherState a = searched(desktop(), SearchLayout::MatchSwitcher, "inbox");
    SwitcherState b = a;
    a.search = "zsh";
    a.refresh_search();
    // The copy keeps the rows it had when it was made, although the original has searched for
    // something else since.
    EXPECT_EQ(shape(b.frames()[0].entries), "safari[2] chrome[chrome::p[3]]");
    EXPECT_EQ(path(b), (Path{"safari", "2"}));
    b.search = "docs";
    b.refresh_search();
    // Refreshed again after the copy's search, to show that each state works from its own query,
    // in either order.
    a.refresh_search();
    EXPECT_EQ(shape(a.frames()[0].entries), "term[6]");
    EXPECT_EQ(shape(b.frames()[0].entries), "safari[1]");
    {
        SwitcherState c = b;
    }
    b.search = "notes";
    b.refresh_search();  // the copy is gone: the storage is reused
    EXPECT_EQ(shape(b.frames()[0].entries), "notes");
    EXPECT_EQ(path(a), (Path{"term", "6"}));
}

}  // namespace
