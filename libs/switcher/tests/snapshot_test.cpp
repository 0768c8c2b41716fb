/*
 * Pins the exact JSON payload, the list of missing icons and the icon bookkeeping that come out
 * when a switcher state is turned into a snapshot. Many tests build entries, wrap them in a
 * SwitcherState, pass it with an IconCache through state_to_dto, and compare DTO fields or the
 * text from to_json_text. The cache is the state that carries over: it remembers which images have
 * travelled, so the number and order of calls on one cache decide what a test sees, and
 * start_session clears that memory. Other tests fill a DTO by hand from closed_snapshot to
 * exercise the JSON writer alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "switcher/dto.hpp"
#include "switcher_core/entry.hpp"
#include "switcher_core/state.hpp"

namespace switcher::dto {
namespace {

using namespace switcher::testing;
using switcher_core::entry::Entry;
using switcher_core::entry::Group;
using switcher_core::entry::Leaf;
using switcher_core::raw::SearchLayout;
using switcher_core::state::SwitcherState;

// Mail with two windows (one without an icon yet), Notes without windows, and
// the settings entry. The windows carry the application's icon as a badge.
std::vector<Entry> small_session() {
    // Both windows take this one ImageRef, while the group calls png() again for its own icon.
    // Inbox keeps an empty icon so that it lands on the missing-icon list, and the draft's GIF
    // differs from the PNG badge, so swapping icon and badge would show in the payload.
    const ImageRef badge = png();
    Leaf inbox("4711", "Inbox", ImageRef());
    inbox.app_icon = badge;
    Leaf draft("4712", "Draft \"Q3\"\n", gif());
    draft.app_icon = badge;
    draft.minimized = true;
    return {Group("com.example.mail", "Mail", png(), {inbox, draft}), Leaf("com.example.notes", "Notes", ImageRef()),
            switcher_core::entry::settings_entry()};
}

// The pieces join into one line without whitespace, and the tests compare the whole text, so the
// order of the keys and writing null instead of leaving a key out are both part of the contract.
// Inside the raw literals \" and \n are two characters each, just as JSON escapes them. A new
// field in EntryDto's output means editing every entry here, in later_snapshot and in the List
// search test.
const char* const first_snapshot =
    R"({"rows":[{"entries":[)"
    R"({"indent":0,"id":"com.example.mail","label":"Mail","icon":"data:image/png;base64,iVBORw0KGgo=","isGroup":true,)"
    R"("minimized":false,"appIcon":null,"isMinimizedGroup":false,"isOtherGroup":false,"isPinned":false,)"
    R"("isModeGroup":false,"isSpace":false,"isSpaceGroup":false,"spaceClusterStart":false},)"
    R"({"indent":0,"id":"com.example.notes","label":"Notes","icon":null,"isGroup":false,)"
    R"("minimized":false,"appIcon":null,"isMinimizedGroup":false,"isOtherGroup":false,"isPinned":false,)"
    R"("isModeGroup":false,"isSpace":false,"isSpaceGroup":false,"spaceClusterStart":false},)"
    R"({"indent":0,"id":"__korvel_settings__","label":"Settings","icon":null,"isGroup":false,)"
    R"("minimized":false,"appIcon":null,"isMinimizedGroup":false,"isOtherGroup":false,"isPinned":true,)"
    R"("isModeGroup":false,"isSpace":false,"isSpaceGroup":false,"spaceClusterStart":false})"
    R"(],"selectedIndex":0},{"entries":[)"
    R"({"indent":0,"id":"4711","label":"Inbox","icon":null,"isGroup":false,)"
    R"("minimized":false,"appIcon":"data:image/png;base64,iVBORw0KGgo=","isMinimizedGroup":false,"isOtherGroup":false,)"
    R"("isPinned":false,"isModeGroup":false,"isSpace":false,"isSpaceGroup":false,"spaceClusterStart":false},)"
    R"({"indent":0,"id":"4712","label":"Draft \"Q3\"\n","icon":"data:image/gif;base64,R0lGODlh","isGroup":false,)"
    R"("minimized":true,"appIcon":"data:image/png;base64,iVBORw0KGgo=","isMinimizedGroup":false,"isOtherGroup":false,)"
    R"("isPinned":false,"isModeGroup":false,"isSpace":false,"isSpaceGroup":false,"spaceClusterStart":false})"
    R"(],"selectedIndex":0}],"depth":0,"visible":true,"preview":{"status":"unavailable"},)"
    R"("searchQuery":null,"searchList":false})";

// The same rows once every icon has travelled.
const char* const later_snapshot =
    R"({"rows":[{"entries":[)"
    R"({"indent":0,"id":"com.example.mail","label":"Mail","icon":null,"isGroup":true,)"
    R"("minimized":false,"appIcon":null,"isMinimizedGroup":false,"isOtherGroup":false,"isPinned":false,)"
    R"("isModeGroup":false,"isSpace":false,"isSpaceGroup":false,"spaceClusterStart":false},)"
    R"({"indent":0,"id":"com.example.notes","label":"Notes","icon":null,"isGroup":false,)"
    R"("minimized":false,"appIcon":null,"isMinimizedGroup":false,"isOtherGroup":false,"isPinned":false,)"
    R"("isModeGroup":false,"isSpace":false,"isSpaceGroup":false,"spaceClusterStart":false},)"
    R"({"indent":0,"id":"__korvel_settings__","label":"Settings","icon":null,"isGroup":false,)"
    R"("minimized":false,"appIcon":null,"isMinimizedGroup":false,"isOtherGroup":false,"isPinned":true,)"
    R"("isModeGroup":false,"isSpace":false,"isSpaceGroup":false,"spaceClusterStart":false})"
    R"(],"selectedIndex":0},{"entries":[)"
    R"({"indent":0,"id":"4711","label":"Inbox","icon":null,"isGroup":false,)"
    R"("minimized":false,"appIcon":null,"isMinimizedGroup":false,"isOtherGroup":false,)"
    R"("isPinned":false,"isModeGroup":false,"isSpace":false,"isSpaceGroup":false,"spaceClusterStart":false},)"
    R"({"indent":0,"id":"4712","label":"Draft \"Q3\"\n","icon":null,"isGroup":false,)"
    R"("minimized":true,"appIcon":null,"isMinimizedGroup":false,"isOtherGroup":false,)"
    R"("isPinned":false,"isModeGroup":false,"isSpace":false,"isSpaceGroup":false,"spaceClusterStart":false})"
    R"(],"selectedIndex":0}],"depth":0,"visible":true,"preview":{"status":"unavailable"},)"
    R"("searchQuery":null,"searchList":false})";

// The depth is 0, yet the payload has a second row: the windows of the selected Mail group are
// sent along with the application row.
TEST(Snapshot, SmallSessionIsThePayloadByteForByte) {
    const SwitcherState state(small_session());
    IconCache icons;
    const StateDtoResult result = state_to_dto(state, icons, PreviewState::unavailable());
    EXPECT_EQ(to_json_text(result.dto), first_snapshot);
    // Notes and the settings entry have no icon either, but their ids are not window numbers, so
    // they are not listed.
    EXPECT_EQ(result.missing_icons, std::vector<std::string>{"4711"});
}

TEST(Snapshot, IconsTravelOncePerSession) {
    const SwitcherState state(small_session());
    IconCache icons;
    EXPECT_EQ(to_json_text(state_to_dto(state, icons, PreviewState::unavailable()).dto), first_snapshot);
    // The same cache now knows what was sent, so those icons become null. In the payload, null
    // therefore stands both for an image already delivered and for one that does not exist; a
    // receiver has to keep the images it got earlier.
    const StateDtoResult second = state_to_dto(state, icons, PreviewState::unavailable());
    EXPECT_EQ(to_json_text(second.dto), later_snapshot);
    // The window without an icon is asked for again until a thumbnail arrives.
    EXPECT_EQ(second.missing_icons, std::vector<std::string>{"4711"});

    // A new session's cache sends everything again.
    IconCache next_session;
    EXPECT_EQ(to_json_text(state_to_dto(state, next_session, PreviewState::unavailable()).dto), first_snapshot);
}

TEST(Snapshot, NewSessionOnTheSameCacheStartsAfresh) {
    const SwitcherState state(small_session());
    IconCache icons;
    state_to_dto(state, icons, PreviewState::unavailable());
    // A thumbnail captured in the old session belongs to it.
    icons.set_resolved("4711", gif());
    // This call lets the thumbnail travel, so the cache has both an image and a record of sending
    // it for 4711 when the next session starts.
    state_to_dto(state, icons, PreviewState::unavailable());

    // Without this call the next snapshot would have nulls where first_snapshot has images, as the
    // calls above have sent them.
    icons.start_session();
    const StateDtoResult opened = state_to_dto(state, icons, PreviewState::unavailable());
    // first_snapshot has a null icon for 4711, so a thumbnail left over from the old session would
    // fail here as a GIF URI.
    EXPECT_EQ(to_json_text(opened.dto), first_snapshot);
    EXPECT_EQ(opened.missing_icons, std::vector<std::string>{"4711"});
    EXPECT_EQ(to_json_text(state_to_dto(state, icons, PreviewState::unavailable()).dto), later_snapshot);
}

// A cache keeps its keys from one session to the next, and a key seen again
// must carry nothing of the earlier session: the entry's icon, badge and tab
// images now, a file read anew. Keys missing from a session come back fresh.
TEST(Snapshot, KeysSeenInAnEarlierSessionResolveAnew) {
    const TempDir dir;
    const auto file = dir.path() / "notes.png";
    write_file(file, "one");
    // Builds one entry for each way an image is supplied: an icon read from a file, a window with
    // a badge but no icon, and a tab with both as buffers. The ids stay the same on each call, so
    // two states differ just in the images passed in and in what the file holds.
    const auto entries = [&](const ImageRef& badge, const ImageRef& tab_icon) {
        Leaf window("4711", "Inbox", ImageRef());
        window.app_icon = badge;
        Leaf tab("tab::4711::1", "Page", tab_icon);
        tab.app_icon = badge;
        return std::vector<Entry>{Leaf("com.example.notes", "Notes", ImageRef::path(file.string())), window, tab};
    };
    // Flattens row 0 to icon, badge, icon, badge and so on. With the three entries above, that is
    // six strings: Notes at 0 and 1, the window at 2 and 3, the tab at 4 and 5.
    const auto icons_of = [](const SwitcherStateDto& dto) {
        std::vector<std::string> out;
        for (const EntryDto& e : dto.rows.at(0).entries) {
            out.push_back(e.icon ? e.icon->str() : "null");
            out.push_back(e.app_icon ? e.app_icon->str() : "null");
        }
        return out;
    };
    const ImageRef tab_png = png();
    IconCache icons;
    const SwitcherState first(entries(png(), tab_png));
    // The file holds the text "one", which is b25l in base64. It goes out as image/png although
    // the content is no real PNG.
    EXPECT_EQ(icons_of(state_to_dto(first, icons, PreviewState::disabled()).dto),
              (std::vector<std::string>{"data:image/png;base64,b25l", "null", "null", png_uri, png_uri, png_uri}));
    // Gives the window a thumbnail that must not show up later: the third string stays "null" in
    // the expectations below.
    icons.set_resolved("4711", gif());

    // Only the settings entry: the keys above sit this session out.
    icons.start_session();
    state_to_dto(SwitcherState({switcher_core::entry::settings_entry()}), icons, PreviewState::disabled());

    // The order of the two passes matters. The first follows the session that had just the
    // settings entry, the second follows the first pass directly, so its keys were in use one
    // session before.
    for (const bool skipped : {true, false}) {
        SCOPED_TRACE(skipped ? "after a session without the keys" : "right after the session that had them");
        // Each pass writes different text, so content kept from an earlier read cannot match:
        // "two" encodes to dHdv and "three" to dGhyZWU=.
        write_file(file, skipped ? "two" : "three");
        icons.start_session();
        // Same ids; another badge buffer, the tab's icon the very same buffer.
        const SwitcherState again(entries(gif(), tab_png));
        const StateDtoResult opened = state_to_dto(again, icons, PreviewState::disabled());
        EXPECT_EQ(icons_of(opened.dto),
                  (std::vector<std::string>{skipped ? "data:image/png;base64,dHdv" : "data:image/png;base64,dGhyZWU=",
                                            "null", "null", gif_uri, png_uri, gif_uri}));
        // The id is asked for again although set_resolved answered it in the first session, so
        // that answer ended with its session.
        EXPECT_EQ(opened.missing_icons, std::vector<std::string>{"4711"});
        // Within the session the usual rule holds again: a second snapshot of the same state sends
        // none of the six images.
        EXPECT_EQ(icons_of(state_to_dto(again, icons, PreviewState::disabled()).dto),
                  std::vector<std::string>(6, "null"));
    }
}

// Windows of one browser profile share its avatar file as their badge: a
// snapshot reads the file once for all of them, the next snapshot afresh.
TEST(Snapshot, SharedFileBadgesAreReadAgainForEachSnapshot) {
    const TempDir dir;
    const auto avatar = dir.path() / "avatar.png";
    write_file(avatar, "one");
    const auto window = [&](std::string id) {
        Leaf leaf(std::move(id), "Page", ImageRef());
        leaf.app_icon = ImageRef::path(avatar.string());
        return leaf;
    };
    const auto badges = [](const SwitcherStateDto& dto) {
        std::vector<std::string> out;
        for (const EntryDto& e : dto.rows.at(0).entries) out.push_back(e.app_icon ? e.app_icon->str() : "null");
        return out;
    };
    IconCache icons;
    EXPECT_EQ(badges(state_to_dto(SwitcherState({window("1"), window("2")}), icons, PreviewState::disabled()).dto),
              (std::vector<std::string>{"data:image/png;base64,b25l", "data:image/png;base64,b25l"}));

    write_file(avatar, "two");
    // Windows 1 and 2 have already sent their badge, so they get null even though the file has
    // changed. Windows 3 and 4 are new keys and receive the new content, "two" as dHdv.
    EXPECT_EQ(badges(state_to_dto(SwitcherState({window("1"), window("2"), window("3"), window("4")}), icons,
                                  PreviewState::disabled())
                         .dto),
              (std::vector<std::string>{"null", "null", "data:image/png;base64,dHdv", "data:image/png;base64,dHdv"}));

    // A badge file that cannot be read yields a null badge, and the snapshot itself still
    // succeeds.
    std::filesystem::remove(avatar);
    EXPECT_EQ(badges(state_to_dto(SwitcherState({window("5")}), icons, PreviewState::disabled()).dto),
              std::vector<std::string>{"null"});
    write_file(avatar, "three");
    // A new id is used on purpose: this shows that the failed read is not held against the path.
    // It does not show what window 5 would get now that the file is back.
    EXPECT_EQ(badges(state_to_dto(SwitcherState({window("6")}), icons, PreviewState::disabled()).dto),
              std::vector<std::string>{"data:image/png;base64,dGhyZWU="});
}

TEST(Snapshot, CapturedThumbnailTravelsOnceThenNull) {
    const SwitcherState state(small_session());
    IconCache icons;
    state_to_dto(state, icons, PreviewState::disabled());
    // By the second call the badge of 4711 has been sent, while its icon is still open. That is
    // the starting point the checks below rely on.
    state_to_dto(state, icons, PreviewState::disabled());

    icons.set_resolved("4711", gif());
    const StateDtoResult after = state_to_dto(state, icons, PreviewState::disabled());
    EXPECT_TRUE(after.missing_icons.empty());
    const EntryDto& inbox = after.dto.rows.at(1).entries.at(0);
    ASSERT_EQ(inbox.id, "4711");
    // ASSERT ends the test here if the icon is absent; the next line dereferences the optional,
    // which must hold a value by then.
    ASSERT_TRUE(inbox.icon);
    EXPECT_EQ(inbox.icon->str(), gif_uri);
    EXPECT_FALSE(inbox.app_icon);  // the badge had already travelled

    const StateDtoResult again = state_to_dto(state, icons, PreviewState::disabled());
    EXPECT_FALSE(again.dto.rows.at(1).entries.at(0).icon);
    EXPECT_TRUE(again.missing_icons.empty());
}

// An empty image passed to set_resolved counts as an answer. The icon stays null, but the id
// leaves the missing-icon list, so the same window is not asked for again on each snapshot.
TEST(Snapshot, FailedCaptureResolvesToNoIconForTheSession) {
    const SwitcherState state(small_session());
    IconCache icons;
    state_to_dto(state, icons, PreviewState::disabled());
    icons.set_resolved("4711", ImageRef());
    const StateDtoResult after = state_to_dto(state, icons, PreviewState::disabled());
    EXPECT_FALSE(after.dto.rows.at(1).entries.at(0).icon);
    EXPECT_TRUE(after.missing_icons.empty());
}

// Which ids without an icon go on the missing-icon list: window numbers only.
TEST(Snapshot, MissingIconListHoldsWindowNumbersOnly) {
    struct Case {
        const char* id;
        bool missing;
    };
    // An id qualifies if it reads as a whole as a number that fits in 32 unsigned bits: 4294967295
    // is the largest accepted, and one more is refused. A leading plus is allowed, a minus or
    // trailing letters as in "12a" are not.
    const Case cases[] = {
        {"4711", true},       {"+12", true},         {"0", true},           {"4294967295", true},
        {"4294967296", false}, {"-1", false},        {"ax:512:0", false},   {"com.example.app", false},
        {"", false},           {"12a", false},       {"tab::b::w::1", false},
    };
    for (const Case& c : cases) {
        const SwitcherState state({Leaf(c.id, "Window", ImageRef())});
        IconCache icons;
        const StateDtoResult first = state_to_dto(state, icons, PreviewState::disabled());
        // Being listed does not settle an id: with no answer in between, the second snapshot lists
        // it again.
        const StateDtoResult second = state_to_dto(state, icons, PreviewState::disabled());
        // The list carries the id as the entry spells it, so "+12" stays "+12" and is not turned
        // into "12".
        const std::vector<std::string> expected = c.missing ? std::vector<std::string>{c.id} : std::vector<std::string>{};
        EXPECT_EQ(first.missing_icons, expected) << c.id;
        EXPECT_EQ(second.missing_icons, expected) << c.id;
        EXPECT_FALSE(first.dto.rows.at(0).entries.at(0).icon) << c.id;
    }
}

// Icon and badge of a window are tracked separately. The first snapshot sends the icon and finds
// no badge; if that absence were stored as sent, the badge added later would be suppressed.
TEST(Snapshot, EmptyBadgeRecordsNothingSoALaterBadgeTravels) {
    IconCache icons;
    Leaf window("4711", "Inbox", png());
    const SwitcherState without({window});
    EXPECT_FALSE(state_to_dto(without, icons, PreviewState::disabled()).dto.rows[0].entries[0].app_icon);

    window.app_icon = gif();
    const SwitcherState with({window});
    // The entry is copied, not bound by reference: it lives inside a temporary result that is gone
    // at the end of this statement.
    const EntryDto entry = state_to_dto(with, icons, PreviewState::disabled()).dto.rows[0].entries[0];
    ASSERT_TRUE(entry.app_icon);
    EXPECT_EQ(entry.app_icon->str(), gif_uri);
    EXPECT_FALSE(entry.icon);  // the icon itself had travelled
}

// Covers entries whose id starts with "tab::", for which a changed image is sent again under the
// same id. Each test passes images through snapshot_of and compares what travelled.
class TabIcons : public ::testing::Test {
protected:
    static constexpr const char* id = "tab::com.example.browser::w1::3";

    // Makes a new state on each call but keeps the id and the cache, so a difference between two
    // results comes from the images and from what was sent before. The entry is returned by value
    // because the DTO around it ends here.
    EntryDto snapshot_of(const ImageRef& icon, const ImageRef& badge) {
        Leaf tab(id, "Docs", icon);
        tab.app_icon = badge;
        const SwitcherState state({Entry(tab)});
        return state_to_dto(state, icons, PreviewState::disabled()).dto.rows.at(0).entries.at(0);
    }

    static std::string uri(const std::optional<DataUri>& value) { return value ? value->str() : "null"; }

    // GoogleTest creates a new fixture object for each test, so the cache starts empty there and
    // is shared by the snapshots within one test.
    IconCache icons;
};

// The two images are made once and passed twice, so both snapshots see the same buffers. Calling
// png() inline instead would make a new image each time and turn this into the test below.
TEST_F(TabIcons, SameImagesTravelOnce) {
    const ImageRef thumbnail = png();
    const ImageRef badge = gif();
    EntryDto first = snapshot_of(thumbnail, badge);
    EXPECT_EQ(uri(first.icon), png_uri);
    EXPECT_EQ(uri(first.app_icon), gif_uri);
    EntryDto second = snapshot_of(thumbnail, badge);
    EXPECT_EQ(uri(second.icon), "null");
    EXPECT_EQ(uri(second.app_icon), "null");
}

// The badge buffer stays the same throughout, yet it is sent again each time: a new icon makes the
// tab's whole key count as unsent.
TEST_F(TabIcons, NewThumbnailBufferSendsIconAndBadgeAgain) {
    const ImageRef badge = gif();
    snapshot_of(png(), badge);
    // Equal content in a new buffer still counts as a new image.
    EntryDto after = snapshot_of(png(), badge);
    EXPECT_EQ(uri(after.icon), png_uri);
    EXPECT_EQ(uri(after.app_icon), gif_uri);
    // The buffer of the second snapshot is gone; a new one may take its
    // address and length, and is still a new image.
    EntryDto third = snapshot_of(png(), badge);
    EXPECT_EQ(uri(third.icon), png_uri);
    EXPECT_EQ(uri(third.app_icon), gif_uri);
}

TEST_F(TabIcons, FaviconArrivingAfterTheThumbnailIsSent) {
    const ImageRef thumbnail = png();
    // Its bytes are the text "abc", YWJj in base64, and they go out as image/png. This badge
    // stands in until the favicon arrives.
    const ImageRef browser_icon = ImageRef::bytes(plain_bytes());
    EntryDto first = snapshot_of(thumbnail, browser_icon);
    EXPECT_EQ(uri(first.app_icon), "data:image/png;base64,YWJj");

    const ImageRef favicon = gif();
    EntryDto after = snapshot_of(thumbnail, favicon);
    EXPECT_EQ(uri(after.app_icon), gif_uri);
    EXPECT_EQ(uri(after.icon), png_uri);  // the key travels again as a whole

    // The new pair is now the remembered one, so repeating it sends nothing; the change triggers
    // one extra delivery, not a lasting one.
    EntryDto settled = snapshot_of(thumbnail, favicon);
    EXPECT_EQ(uri(settled.icon), "null");
    EXPECT_EQ(uri(settled.app_icon), "null");
}

TEST_F(TabIcons, OtherEntriesKeepTheirFirstIcon) {
    // Only tab entries are watched for new images; a window keeps the icon it sent.
    Leaf window("4711", "Inbox", png());
    IconCache cache;
    state_to_dto(SwitcherState({window}), cache, PreviewState::disabled());
    // The window entry was copied into the earlier state, so this changes just the next snapshot.
    // The key 4711 has already sent its PNG, and the new GIF yields null where a tab would send
    // it.
    window.icon = gif();
    EXPECT_FALSE(state_to_dto(SwitcherState({window}), cache, PreviewState::disabled()).dto.rows[0].entries[0].icon);
}

TEST(Snapshot, SearchQueryAndListIndents) {
    Leaf inbox("4711", "Inbox", ImageRef());
    Leaf draft("4712", "Draft", ImageRef());
    const std::vector<Entry> root = {Group("com.example.mail", "Mail", ImageRef(), {inbox, draft}),
                                     Leaf("com.example.notes", "Notes", ImageRef())};
    // Each call uses its own cache, so earlier snapshots cannot influence the result, and parsing
    // the text lets single keys be checked without regard to their order.
    const auto snapshot = [](const SwitcherState& s) {
        IconCache icons;
        return nlohmann::json::parse(to_json_text(state_to_dto(s, icons, PreviewState::disabled()).dto));
    };

    SwitcherState plain(root);
    // No search is written as null, and a search in progress as a string; searchList tells which
    // layout is in use.
    EXPECT_EQ(snapshot(plain)["searchQuery"], nullptr);
    EXPECT_EQ(snapshot(plain)["searchList"], false);

    // A List search lists every entry in row 0 with its depth as "indent".
    SwitcherState list(root);
    list.search_layout = SearchLayout::List;
    list.search = "";
    // Setting the search fields does not build the results by itself. This call does, and it also
    // supplies the depths that appear as "indent" below: 0 for Mail and Notes, 1 for the windows
    // inside Mail.
    list.refresh_search();
    IconCache icons;
    const StateDtoResult listed = state_to_dto(list, icons, PreviewState::disabled());
    EXPECT_EQ(to_json_text(listed.dto),
              R"({"rows":[{"entries":[)"
              R"({"indent":0,"id":"com.example.mail","label":"Mail","icon":null,"isGroup":true,)"
              R"("minimized":false,"appIcon":null,"isMinimizedGroup":false,"isOtherGroup":false,"isPinned":false,)"
              R"("isModeGroup":false,"isSpace":false,"isSpaceGroup":false,"spaceClusterStart":false},)"
              R"({"indent":1,"id":"4711","label":"Inbox","icon":null,"isGroup":false,)"
              R"("minimized":false,"appIcon":null,"isMinimizedGroup":false,"isOtherGroup":false,"isPinned":false,)"
              R"("isModeGroup":false,"isSpace":false,"isSpaceGroup":false,"spaceClusterStart":false},)"
              R"({"indent":1,"id":"4712","label":"Draft","icon":null,"isGroup":false,)"
              R"("minimized":false,"appIcon":null,"isMinimizedGroup":false,"isOtherGroup":false,"isPinned":false,)"
              R"("isModeGroup":false,"isSpace":false,"isSpaceGroup":false,"spaceClusterStart":false},)"
              R"({"indent":0,"id":"com.example.notes","label":"Notes","icon":null,"isGroup":false,)"
              R"("minimized":false,"appIcon":null,"isMinimizedGroup":false,"isOtherGroup":false,"isPinned":false,)"
              R"("isModeGroup":false,"isSpace":false,"isSpaceGroup":false,"spaceClusterStart":false})"
              R"(],"selectedIndex":0}],"depth":0,"visible":true,"preview":{"status":"disabled"},)"
              R"("searchQuery":"","searchList":true})");
    // The windows are listed because the List layout puts them in row 0, and they appear in the
    // order of the entries there.
    EXPECT_EQ(listed.missing_icons, (std::vector<std::string>{"4711", "4712"}));

    // The same tree searched in the application row's layout: no indents.
    SwitcherState matching(root);
    matching.search = "dra";
    matching.refresh_search();
    // The parsed value is const, so operator[] cannot insert a key; a key looked up here must
    // exist in the payload.
    const nlohmann::json matched = snapshot(matching);
    EXPECT_EQ(matched["searchQuery"], "dra");
    EXPECT_EQ(matched["searchList"], false);
    for (const auto& row : matched["rows"]) {
        for (const auto& e : row["entries"]) EXPECT_EQ(e["indent"], 0);
    }

    // The layout turned to List before the results were rebuilt: the results
    // have no indents yet, so every entry gets 0.
    matching.search_layout = SearchLayout::List;
    const nlohmann::json switched = snapshot(matching);
    EXPECT_EQ(switched["searchList"], true);
    // With an empty row the loop below would pass without checking a single indent.
    ASSERT_FALSE(switched["rows"][0]["entries"].empty());
    for (const auto& e : switched["rows"][0]["entries"]) EXPECT_EQ(e["indent"], 0);
}

TEST(Snapshot, DepthIsTheCurrentRow) {
    SwitcherState state(small_session());
    // Moves from the application row into Mail's windows, which makes the depth 1. The next()
    // after it then moves the selection there from Inbox at 0 to the draft at 1.
    state.expand();
    state.next();
    IconCache icons;
    const SwitcherStateDto dto = state_to_dto(state, icons, PreviewState::disabled()).dto;
    EXPECT_EQ(dto.depth, 1u);
    ASSERT_EQ(dto.rows.size(), 2u);
    EXPECT_EQ(dto.rows[1].selected_index, 1u);
}

// The tests below use this record as their blank starting point and override just the fields they
// are about, so a change here shifts their expected texts too.
TEST(Snapshot, ClosedSnapshot) {
    EXPECT_EQ(to_json_text(closed_snapshot()),
              R"({"rows":[],"depth":0,"visible":false,"preview":{"status":"disabled"},)"
              R"("searchQuery":null,"searchList":false})");
}

TEST(Snapshot, PreviewVariants) {
    // The numbers cover the ways a double is written: 1280.0 keeps its ".0", 1e20 becomes 1e+20,
    // and NaN turns into null because JSON has no such number. The second tile has no image, so
    // its dataUri is null, and its window id is the largest 32-bit unsigned value.
    SpaceTileDto captured{7, 0.0, -25.5, 1280.0, 800.0, DataUri(png_uri)};
    SpaceTileDto failed{4294967295u, 1e20, 0.1, std::numeric_limits<double>::quiet_NaN(), 3.0, std::nullopt};
    struct Case {
        PreviewState preview;
        const char* json;
    };
    const Case cases[] = {
        {PreviewState::disabled(), R"({"status":"disabled"})"},
        {PreviewState::needs_screen_recording_permission(), R"({"status":"needsScreenRecordingPermission"})"},
        {PreviewState::unavailable(), R"({"status":"unavailable"})"},
        {PreviewState::ready(PreviewDto{DataUri(png_uri), 1440, 900}),
         R"({"status":"ready","dataUri":"data:image/png;base64,iVBORw0KGgo=","width":1440,"height":900})"},
        {PreviewState::space_ready({}), R"({"status":"spaceReady","tiles":[]})"},
        {PreviewState::space_ready({captured, failed}),
         R"({"status":"spaceReady","tiles":[)"
         R"({"windowId":7,"x":0.0,"y":-25.5,"width":1280.0,"height":800.0,"dataUri":"data:image/png;base64,iVBORw0KGgo="},)"
         R"({"windowId":4294967295,"x":1e+20,"y":0.1,"width":null,"height":3.0,"dataUri":null}]})"},
    };
    for (const Case& c : cases) {
        // Everything but the preview is fixed, so the expected text is a constant frame around the
        // JSON of each case.
        SwitcherStateDto dto = closed_snapshot();
        dto.visible = true;
        dto.preview = c.preview;
        EXPECT_EQ(to_json_text(dto), std::string(R"({"rows":[],"depth":0,"visible":true,"preview":)") + c.json +
                                         R"(,"searchQuery":null,"searchList":false})");
    }
}

TEST(Snapshot, TextThatIsNotUtf8IsRepaired) {
    struct Case {
        std::string label;
        std::string repaired;  // as the DTO holds it
        std::string json;      // as the payload writes it
    };
    const std::string fffd = "\xEF\xBF\xBD";
    // Each byte that cannot belong to a valid sequence gets its own replacement, so FF FE gives
    // two. ED may not be followed by A0, which leaves three bad bytes in the surrogate case, while
    // E2 82 is a valid start cut short and gives one. Control characters stay unchanged in the DTO
    // and are escaped by the writer alone. The NUL case passes its length because a plain C string
    // would end at that byte.
    const Case cases[] = {
        {"Caf\xC3", "Caf" + fffd, "\"Caf" + fffd + "\""},
        // A cut three-byte sequence is one replacement; the next byte stays.
        {"\xE2\x82x", fffd + "x", "\"" + fffd + "x\""},
        {"\xFF\xFE", fffd + fffd, "\"" + fffd + fffd + "\""},
        {"\xED\xA0\x80", fffd + fffd + fffd, "\"" + fffd + fffd + fffd + "\""},  // a surrogate
        {"\xCE\xA9 \xEF\xBF\xBD", "\xCE\xA9 " + fffd, "\"\xCE\xA9 " + fffd + "\""},
        {"tab\t\x01\x1F\\/", "tab\t\x01\x1F\\/", R"("tab\t\u0001\u001f\\/")"},
        {std::string("nul\0!", 5), std::string("nul\0!", 5), R"("nul\u0000!")"},
    };
    for (const Case& c : cases) {
        // The id ends in C0, a byte that cannot occur in UTF-8, so repair is checked for ids as
        // well as for labels and the query.
        SwitcherState state({Leaf("id\xC0", c.label, ImageRef())});
        state.search = c.label;
        IconCache icons;
        const SwitcherStateDto dto = state_to_dto(state, icons, PreviewState::disabled()).dto;
        ASSERT_EQ(dto.rows.size(), 1u);
        EXPECT_EQ(dto.rows[0].entries[0].label, c.repaired);
        EXPECT_EQ(dto.rows[0].entries[0].id, "id" + fffd);
        EXPECT_EQ(dto.search_query, c.repaired);
        const std::string text = to_json_text(dto);
        EXPECT_NE(text.find("\"label\":" + c.json), std::string::npos) << text;
        EXPECT_NE(text.find("\"searchQuery\":" + c.json), std::string::npos) << text;
        // The searches above look at two fields; this checks that the payload as a whole is valid
        // JSON.
        EXPECT_TRUE(nlohmann::json::accept(text)) << text;
    }
}

// Long texts are scanned in blocks: a byte that needs care is found at every
// position of a block and across its edge.
TEST(Snapshot, EscapesAtEveryPositionOfALongText) {
    struct Case {
        std::string raw;
        std::string json;
    };
    // Cases that must change sit beside neighbours that must not: 1F is the last control character
    // to be escaped, while the space, the tilde and 7F pass through as they are. The NUL is built
    // with a count because the literal "\0" would give an empty string.
    const Case cases[] = {
        {"\"", R"(\")"},
        {"\\", R"(\\)"},
        {"\n", R"(\n)"},
        {std::string(1, '\0'), R"(\u0000)"},
        {"\x1F", R"(\u001f)"},
        {"\x7F", "\x7F"},
        {" ~", " ~"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xFF", "\xEF\xBF\xBD"},
    };
    const std::string filler = "abcdefghijklmnopqrstuvwx";
    for (const Case& c : cases) {
        // The filler has 24 characters, so at least six follow the tested bytes even at position
        // 18. With the two-byte C3 A9, position 7 puts its bytes at offsets 7 and 8, and position
        // 15 at 15 and 16, so the pair is split across both an 8-byte and a 16-byte edge.
        for (std::size_t at = 0; at <= 18; ++at) {
            SwitcherStateDto dto = closed_snapshot();
            // The query is set directly on the DTO, so escaping and repair here are the work of
            // to_json_text alone.
            dto.search_query = filler.substr(0, at) + c.raw + filler.substr(at);
            const std::string expected = "\"" + filler.substr(0, at) + c.json + filler.substr(at) + "\"";
            const std::string text = to_json_text(dto);
            EXPECT_NE(text.find("\"searchQuery\":" + expected + ","), std::string::npos) << at << ": " << text;
        }
    }
}

// An application's icon is converted once for all its windows' badges; an
// image made after another was freed, possibly at its address, is its own.
// The same across sessions of one cache.
TEST(Snapshot, SharedBadgeBuffersAndReusedAddresses) {
    for (const bool new_sessions : {false, true}) {
        SCOPED_TRACE(new_sessions ? "a new session each time" : "one session");
        IconCache icons;
        for (std::uint8_t n = 1; n <= 8; ++n) {
            if (new_sessions) icons.start_session();
            // Each turn makes five bytes of the value n. Length stays equal while the content
            // differs, so a conversion wrongly reused from an earlier turn would give a URI other
            // than the expected one.
            const ImageRef badge = ImageRef::bytes(std::vector<std::uint8_t>(5, n));
            // The ids run from 11 to 18 here and from 21 to 28 for the second window. They do not
            // repeat within a pass, so each badge is a first delivery and cannot be null because
            // it was sent before.
            Leaf first("1" + std::to_string(n), "A", ImageRef());
            first.app_icon = badge;
            Leaf second("2" + std::to_string(n), "B", ImageRef());
            second.app_icon = badge;
            const SwitcherState state({first, second});
            const SwitcherStateDto dto = state_to_dto(state, icons, PreviewState::disabled()).dto;
            // Converted directly, without the cache, to serve as an independent reference for both
            // windows.
            const std::optional<DataUri> expected = icon_to_data_uri(badge);
            ASSERT_EQ(dto.rows.size(), 1u);
            EXPECT_EQ(dto.rows[0].entries[0].app_icon, expected);
            EXPECT_EQ(dto.rows[0].entries[1].app_icon, expected);
        }
    }
}

TEST(Snapshot, WriterRepairsRecordsFilledByHand) {
    SwitcherStateDto dto = closed_snapshot();
    // This value has not gone through state_to_dto, which repairs text on the way into the DTO, so
    // the writer has to repair it itself. The lone continuation byte 80 becomes one replacement
    // character between "a" and "z".
    dto.search_query = "a\x80z";
    EXPECT_EQ(to_json_text(dto), "{\"rows\":[],\"depth\":0,\"visible\":false,\"preview\":{\"status\":\"disabled\"},"
                                 "\"searchQuery\":\"a\xEF\xBF\xBDz\",\"searchList\":false}");
}

// Icon texts go out verbatim only when nothing in them needs escaping; a
// data URI made from other text is escaped and repaired like any string.
TEST(Snapshot, IconTextsAreEscapedWhereNeeded) {
    // The characters of base64, with its slash, plus and equals sign, need no escaping. In the
    // case ending in 01 the control byte comes last, at offset 24, after 16 characters of prefix
    // and eight letters, so a check that skipped the end of the text would miss it.
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        {"data:image/png;base64,iVBORw0KGgo=", "\"data:image/png;base64,iVBORw0KGgo=\""},
        {"", "\"\""},
        {"data:x,\"quoted\"", "\"data:x,\\\"quoted\\\"\""},
        {"data:text/plain,a\\b", "\"data:text/plain,a\\\\b\""},
        {"data:text/plain,line\n", "\"data:text/plain,line\\n\""},
        {"data:text/plain,abcdefgh\x01", "\"data:text/plain,abcdefgh\\u0001\""},
        {"data:text/plain,\x80", "\"data:text/plain,\xEF\xBF\xBD\""},
        {"data:text/plain,caf\xC3\xA9", "\"data:text/plain,caf\xC3\xA9\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SwitcherStateDto dto = closed_snapshot();
        EntryDto entry;
        entry.id = "1";
        entry.icon = DataUri(c.text);
        // The same text goes into the preview and into an entry's icon, since a data URI is
        // written in both places and must be escaped in both.
        dto.preview = PreviewState::ready(PreviewDto{DataUri(c.text), 1, 1});
        dto.rows.push_back(RowDto{{entry}, 0});
        const std::string text = to_json_text(dto);
        // The key that follows is part of the search text, so the value has to end exactly where
        // expected; extra characters after it would not be found as a match.
        EXPECT_NE(text.find("\"icon\":" + c.json + ",\"isGroup\""), std::string::npos) << text;
        EXPECT_NE(text.find("\"preview\":{\"status\":\"ready\",\"dataUri\":" + c.json + ","), std::string::npos)
            << text;
    }
}

}  // namespace
}  // namespace switcher::dto
