// The switch worker over the stand-in's desktops, driven message by message.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "worker_fixture.hpp"

namespace {

using namespace worker_fixture;
using switcher_core::raw::RememberLast;
using switcher_core::raw::SearchLayout;

// Runs fn with stderr captured and returns the lines that begin with prefix, in the order they
// were printed. The filter keeps unrelated logging from breaking an exact comparison, so a test
// that cares about one subsystem passes its tag, such as "korvel[preview]", and one that wants all
// of them passes "korvel[". googletest allows one stderr capture at a time, so fn must not start
// another.
std::vector<std::string> stderr_lines_of(const std::function<void()>& fn, std::string_view prefix) {
    testing::internal::CaptureStderr();
    fn();
    const std::string text = testing::internal::GetCapturedStderr();
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last piece may lack a newline. It then runs to the end of the text, and the step to
        // end + 1 puts start past the size, which ends the loop.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.starts_with(prefix)) out.push_back(line);
        start = end + 1;
    }
    return out;
}

// The first Show raises the generation from 0 to 1, and the overlay is shown under that number.
// One snapshot goes out, already carrying the row below the selected application.
TEST(Worker, ShowBuildsTheSessionInUseOrderAndSendsItsFirstSnapshot) {
    Harness h;
    const auto lines = stderr_lines_of([&] { h.send(CommandKind::Show); }, "korvel[switcher]: ");

    // The log counts windows per application before singletons are collapsed. Gamma is therefore
    // logged as an application with 1 window, while the row checked below holds its only window,
    // 301, in its place.
    EXPECT_EQ(lines,
              std::vector<std::string>{R"(korvel[switcher]: top-level apps this session = [("com.example.alpha", 2), )"
                                       R"(("com.example.beta", 2), ("com.example.gamma", 1)])"});
    EXPECT_EQ(h.generation(), 1u);
    EXPECT_EQ(h.calls->overlay_shows, std::vector<std::uint64_t>{1});
    EXPECT_EQ(h.calls->counter_resets, 1);
    ASSERT_EQ(h.shell->sent(), 1u);
    const json state = h.shell->last_state();
    EXPECT_TRUE(state["visible"]);
    EXPECT_EQ(state["depth"], 0);
    EXPECT_EQ(h.row_ids(0), (std::vector<std::string>{"com.example.alpha", "com.example.beta", "301"}));
    // The preview row of the selected application.
    EXPECT_EQ(h.row_ids(1), (std::vector<std::string>{"101", "102"}));
    ASSERT_TRUE(h.worker().session());
}

// Plain Next and Prev treat the settings entry as if it were not in the row, and only the
// IncludingPinned commands can land on it. Here the row has four entries: Prev from index 0 goes
// to index 2, and NextIncludingPinned then goes to index 3.
TEST(Worker, SettingsEntryIsTheLastTopLevelEntryAndOnlyPinnedMovesReachIt) {
    Options o;
    o.show_settings_entry = true;
    Harness h(o);
    h.send(CommandKind::Show);
    const auto ids = h.row_ids(0);
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids.back(), "__korvel_settings__");
    EXPECT_TRUE(h.shell->last_state()["rows"][0]["entries"][3]["isPinned"]);

    h.send(CommandKind::Prev);  // from the first entry: wraps past the settings entry
    EXPECT_EQ(h.selected_id(), "301");
    h.send(CommandKind::NextIncludingPinned);
    EXPECT_EQ(h.selected_id(), "__korvel_settings__");
}

// With the spaces layer on, the applications sit one row lower, under mode::windows. The session
// opens at depth 1 so that the user still starts on the applications and not on the mode groups.
TEST(Worker, SpacesLayerPutsTheTwoModeGroupsOnTopAndFocusesTheApplications) {
    Options o;
    o.enable_spaces_layer = true;
    Harness h(o);
    h.send(CommandKind::Show);
    const json state = h.shell->last_state();
    EXPECT_EQ(h.row_ids(0), (std::vector<std::string>{"mode::windows", "mode::spaces"}));
    EXPECT_TRUE(state["rows"][0]["entries"][0]["isModeGroup"]);
    EXPECT_TRUE(state["rows"][0]["entries"][1]["isModeGroup"]);
    EXPECT_EQ(state["depth"], 1);
    EXPECT_EQ(h.row_ids(1), (std::vector<std::string>{"com.example.alpha", "com.example.beta", "301"}));

    // Collapse returns the focus to the mode row, so the following Next moves from mode::windows
    // to mode::spaces instead of moving between applications. Row 1 then previews the spaces.
    h.send(CommandKind::Collapse);
    h.send(CommandKind::Next);
    EXPECT_EQ(h.row_ids(1), (std::vector<std::string>{"space::1", "space::2", "space::3"}));
}

// One row of the navigation table: the commands sent after a Show, then the focused depth and the
// selected id expected once the last of them has been handled.
struct NavigationCase {
    const char* name;
    std::vector<SwitcherCommand> commands;
    std::size_t depth;
    std::string selected;
};

TEST(Worker, NavigationCommandsMoveTheSelection) {
    // Row 0 is alpha, beta, 301 with alpha selected. Selecting a group goes on into its children,
    // so select_at(0, 1) picks beta and ends at depth 1 on its first window, 201. A bad index or
    // row leaves the selection on alpha but the expansion still happens, which gives 101.
    const std::vector<NavigationCase> cases = {
        {"next", {SwitcherCommand::of(CommandKind::Next)}, 0, "com.example.beta"},
        {"next twice", {SwitcherCommand::of(CommandKind::Next), SwitcherCommand::of(CommandKind::Next)}, 0, "301"},
        {"prev wraps", {SwitcherCommand::of(CommandKind::Prev)}, 0, "301"},
        {"expand", {SwitcherCommand::of(CommandKind::Expand)}, 1, "101"},
        {"expand, next", {SwitcherCommand::of(CommandKind::Expand), SwitcherCommand::of(CommandKind::Next)}, 1, "102"},
        {"expand, collapse",
         {SwitcherCommand::of(CommandKind::Expand), SwitcherCommand::of(CommandKind::Collapse)},
         0,
         "com.example.alpha"},
        {"select a window", {SwitcherCommand::select_at(1, 1)}, 1, "102"},
        {"select a group expands it", {SwitcherCommand::select_at(0, 1)}, 1, "201"},
        {"select out of range still expands the selected group", {SwitcherCommand::select_at(0, 9)}, 1, "101"},
        {"select a missing row", {SwitcherCommand::select_at(5, 0)}, 1, "101"},
        {"lane: windows", {SwitcherCommand::jump_to_lane(switcher_core::lane::LaneTarget::WindowsLane)}, 1, "101"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh harness, because the selection, depth and snapshot count left by
        // one case would shift the next.
        Harness h;
        h.send(CommandKind::Show);
        for (const auto& command : c.commands) h.send(command);
        // Each command yields exactly one snapshot on top of the one from Show, including a
        // selection whose target does not exist. "next twice" therefore ends at 3.
        EXPECT_EQ(h.shell->sent(), 1 + c.commands.size());
        const json state = h.shell->last_state();
        EXPECT_EQ(state["depth"], c.depth);
        EXPECT_EQ(h.selected_id(), c.selected);
    }
}

// These commands act on an open session and must not create one. Without a session they leave the
// generation at 0, send nothing to the page, and start neither preview work nor a tab listing,
// even for a typed search character.
TEST(Worker, CommandsThatNeedASessionAreIgnoredWithoutOne) {
    const std::vector<SwitcherCommand> commands = {
        SwitcherCommand::jump_to_lane(switcher_core::lane::LaneTarget::WindowsLane),
        SwitcherCommand::of(CommandKind::Next),
        SwitcherCommand::of(CommandKind::Prev),
        SwitcherCommand::of(CommandKind::NextIncludingPinned),
        SwitcherCommand::of(CommandKind::PrevIncludingPinned),
        SwitcherCommand::of(CommandKind::Expand),
        SwitcherCommand::of(CommandKind::Collapse),
        SwitcherCommand::select_at(0, 1),
        SwitcherCommand::search_input(U'a'),
        SwitcherCommand::of(CommandKind::SearchBackspace),
    };
    Harness h;
    for (const auto& command : commands) h.send(command);
    EXPECT_EQ(h.shell->sent(), 0u);
    EXPECT_EQ(h.generation(), 0u);
    EXPECT_FALSE(h.worker().session());
    EXPECT_EQ(h.calls->preview_resolutions, 0);
    EXPECT_TRUE(h.calls->tab_requests.empty());
}

// A close is carried out even when nothing is open: the generation still rises, the overlay is
// hidden and the page receives the closed snapshot. No close is recorded, since there is no
// session whose selection could be acted on.
TEST(Worker, ClosesWithoutASessionHideAndSendTheClosedSnapshotAgain) {
    const std::vector<SwitcherCommand> closes = {SwitcherCommand::of(CommandKind::Dismiss),
                                                 SwitcherCommand::activate_at(0, 0),
                                                 SwitcherCommand::of(CommandKind::Cancel)};
    for (const auto& close : closes) {
        SCOPED_TRACE(command_name(close.kind));
        Harness h;
        h.send(close);
        EXPECT_EQ(h.generation(), 1u);
        EXPECT_EQ(h.calls->hides, 1);
        EXPECT_TRUE(h.calls->closes.empty());
        ASSERT_EQ(h.shell->sent(), 1u);
        EXPECT_EQ(h.shell->last_state(), json::parse(dto::to_json_text(dto::closed_snapshot())));
    }
}

// Both ways of closing raise the generation and hide the overlay, but only Dismiss passes the
// session on to be landed. The generation runs 1 for Show, 2 for Dismiss, 3 for Show and 4 for
// Cancel; Next leaves it alone.
TEST(Worker, DismissHandsTheSessionToTheCloseAndCancelDropsIt) {
    Harness h;
    h.send(CommandKind::Show);
    h.send(CommandKind::Next);
    h.send(CommandKind::Dismiss);
    EXPECT_EQ(h.generation(), 2u);
    ASSERT_EQ(h.calls->closes.size(), 1u);
    // Beta is a group, so landing on it resolves to its first window, 201.
    EXPECT_EQ(landing(h.calls->closes[0]), "201");
    EXPECT_FALSE(h.worker().session());
    EXPECT_EQ(h.shell->last_state()["visible"], false);

    h.send(CommandKind::Show);
    h.send(CommandKind::Cancel);
    EXPECT_EQ(h.generation(), 4u);
    // The count is still the 1 left by the earlier Dismiss, so Cancel added no close, while hides
    // below has gone up to 2.
    EXPECT_EQ(h.calls->closes.size(), 1u);
    EXPECT_EQ(h.calls->hides, 2);
    EXPECT_FALSE(h.worker().session());
}

// The tap knows about the closes it sent itself; every other close must reach
// it, or a search session left open in the tap swallows the user's typing.
TEST(Worker, ClosesNotSentByTheTapTellTheTapTheSessionEnded) {
    // Takes the command by value, so only the returned copy carries the tap mark.
    const auto from_tap = [](SwitcherCommand c) {
        c.from_tap = true;
        return c;
    };
    // told is the number of session_ended calls expected after the close: 0 when the tap sent it,
    // 1 otherwise. open_first chooses whether a session exists before the close, because the tap
    // has to be told even if the worker has none.
    struct Case {
        const char* name;
        bool open_first;
        SwitcherCommand close;
        int told;
    };
    const std::vector<Case> cases = {
        {"release of the shortcut", true, from_tap(SwitcherCommand::of(CommandKind::Dismiss)), 0},
        {"cancel key", true, from_tap(SwitcherCommand::of(CommandKind::Cancel)), 0},
        {"dismiss from the page", true, SwitcherCommand::of(CommandKind::Dismiss), 1},
        {"cancel from the page", true, SwitcherCommand::of(CommandKind::Cancel), 1},
        {"click on an entry", true, SwitcherCommand::activate_at(0, 1), 1},
        {"page close without a session", false, SwitcherCommand::of(CommandKind::Cancel), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        // The counter is shared with the callback, so it stays valid for as long as the context
        // holds that callback.
        auto told = std::make_shared<int>(0);
        h.context->session_ended = [told] { ++*told; };
        // The session is opened by a command from the tap in each of these cases, so the outcome
        // depends on who sends the close and not on who opened the session.
        if (c.open_first) h.send(from_tap(SwitcherCommand::of(CommandKind::Show)));
        EXPECT_EQ(*told, 0) << "opening is not an end";
        h.send(c.close);
        EXPECT_EQ(*told, c.told);
        EXPECT_FALSE(h.worker().session());
    }
}

// Activation picks an entry in its row and closes at once, leaving the depth where it was. An
// index past the end closes too, with the selection the user already had.
TEST(Worker, ActivateAtSelectsWithoutExpandingAndOutOfRangeKeepsTheSelection) {
    {
        Harness h;
        h.send(CommandKind::Show);
        h.send(SwitcherCommand::activate_at(0, 2));
        ASSERT_EQ(h.calls->closes.size(), 1u);
        const SwitcherState& closed = h.calls->closes[0];
        EXPECT_EQ(closed.current(), 0u);
        EXPECT_EQ(landing(closed), "301");
    }
    {
        Harness h;
        h.send(CommandKind::Show);
        h.send(CommandKind::Next);
        // Row 0 has three entries, so 7 is out of range. The selection stays on beta from the Next
        // above and lands on 201.
        h.send(SwitcherCommand::activate_at(0, 7));
        ASSERT_EQ(h.calls->closes.size(), 1u);
        EXPECT_EQ(landing(h.calls->closes[0]), "201");
    }
}

// A second Show starts a new session under a new generation instead of toggling or closing the
// first. The overlay is shown again without a hide between, no invisible snapshot reaches the
// page, and the selection returns to the first application.
TEST(Worker, ShowWhileOpenReplacesTheSessionWithoutAClose) {
    Harness h;
    h.send(CommandKind::Show);
    h.send(CommandKind::Next);
    h.send(CommandKind::Show);
    EXPECT_EQ(h.generation(), 2u);
    EXPECT_EQ(h.calls->overlay_shows, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(h.calls->hides, 0);
    for (const json& state : h.shell->states()) EXPECT_TRUE(state["visible"]);
    EXPECT_EQ(h.selected_id(), "com.example.alpha");
}

// Opening on a lane combines Show with the jump: the first snapshot a test sees last is already at
// depth 1, with alpha selected in the row above.
TEST(Worker, ShowLaneOpensOnItsLane) {
    Harness h;
    h.send(SwitcherCommand::show_lane(switcher_core::lane::LaneTarget::WindowsLane));
    const json state = h.shell->last_state();
    EXPECT_EQ(state["depth"], 1);
    EXPECT_EQ(h.row_ids(0)[state["rows"][0]["selectedIndex"].get<std::size_t>()], "com.example.alpha");
}

// The query is edited by character and not by byte, and the tab listing is requested once per
// search. Typing further, or emptying the query, does not request it again.
TEST(Worker, SearchTypingAndBackspace) {
    Harness h;
    h.send(CommandKind::Show);
    h.send(SwitcherCommand::search_input(U'b'));
    EXPECT_EQ(h.shell->last_state()["searchQuery"], "b");
    EXPECT_EQ(h.calls->tab_requests, std::vector<std::uint64_t>{1});  // first character only
    h.send(SwitcherCommand::search_input(U'\u00e9'));                 // two bytes in UTF-8
    EXPECT_EQ(h.shell->last_state()["searchQuery"], "b\u00e9");
    // One backspace has to remove both UTF-8 bytes of the accented letter. Removing a single byte
    // would leave a broken sequence after the "b".
    h.send(CommandKind::SearchBackspace);
    EXPECT_EQ(h.shell->last_state()["searchQuery"], "b");
    h.send(SwitcherCommand::search_input(U'e'));
    h.send(SwitcherCommand::search_input(U't'));
    EXPECT_EQ(h.selected_id(), "com.example.beta");
    // Three backspaces take "bet" to the empty string. A fourth, sent below, finds nothing to
    // remove and leaves the query empty instead of ending the search.
    h.send(CommandKind::SearchBackspace);
    h.send(CommandKind::SearchBackspace);
    h.send(CommandKind::SearchBackspace);
    // An emptied query stays an active, empty search.
    EXPECT_EQ(h.shell->last_state()["searchQuery"], "");
    h.send(CommandKind::SearchBackspace);
    EXPECT_EQ(h.shell->last_state()["searchQuery"], "");
    EXPECT_EQ(h.calls->tab_requests.size(), 1u);
}

TEST(Worker, SearchWithoutTabsInSearchStartsNoListing) {
    // The flag is shared by the tests in this process, so it is set back to true straight after
    // the input. The typing test above depends on true to see its listing request.
    include_browser_tabs_in_search().store(false);
    Harness h;
    h.send(CommandKind::Show);
    h.send(SwitcherCommand::search_input(U'a'));
    include_browser_tabs_in_search().store(true);
    EXPECT_TRUE(h.calls->tab_requests.empty());
}

// The layout is read again when a search character arrives, so a settings change made in the
// middle of a session takes effect with the next key and shows in that key's own snapshot.
TEST(Worker, ChangedSearchLayoutIsTakenBeforeTheCharacter) {
    Harness h;
    h.send(CommandKind::Show);
    h.send(SwitcherCommand::search_input(U'a'));
    EXPECT_EQ(h.shell->last_state()["searchList"], false);
    h.settings.config->lock()->search_layout = SearchLayout::List;
    h.send(SwitcherCommand::search_input(U'l'));
    EXPECT_EQ(h.worker().session()->search_layout, SearchLayout::List);
    EXPECT_EQ(h.shell->last_state()["searchList"], true);
}

// Capture results arrive as messages stamped with the generation they were started for. One whose
// stamp differs from the current generation is logged and dropped: nothing is stored and no
// snapshot is sent. This keeps images of an earlier session out of the current one.
TEST(Worker, StaleResultsAreDroppedByGeneration) {
    Harness h;
    h.send(CommandKind::Show);  // generation 1
    // The URI has a 22-character header followed by 4 characters of data, which gives the length
    // of 26 expected in the log below.
    const dto::PreviewDto preview{dto::DataUri("data:image/png;base64,AAAA"), 4, 3};

    std::vector<std::string> lines = stderr_lines_of(
        [&] {
            h.worker().handle(PreviewCaptured{0, 101, preview});
            h.worker().handle(IconCaptured{0, "101", {}});
            h.worker().handle(SpacePreviewReady{0, "space::2", {}});
        },
        "korvel[");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "korvel[preview]: discarding stale capture result for window_id=101 (generation 0 != current)",
                         "korvel[icon]: discarding stale capture result for id=101 (generation 0 != current)",
                         "korvel[preview]: discarding stale space preview result for space_id=\"space::2\" "
                         "(generation 0 != current)",
                     }));
    EXPECT_TRUE(h.worker().preview_session().previews.empty());
    EXPECT_TRUE(h.worker().preview_session().space_previews.empty());
    EXPECT_EQ(h.shell->sent(), 1u);

    // Set by hand to stand for a running capture, so that the results below can be seen to clear
    // it.
    h.worker().preview_session().capture_in_flight = 101;
    lines = stderr_lines_of(
        [&] {
            h.worker().handle(PreviewCaptured{1, 101, preview});
            // A capture without an image still counts as a result: it is logged and followed by a
            // snapshot. With the Show and the two other results, that makes the 4 sent snapshots
            // checked below.
            h.worker().handle(PreviewCaptured{1, 102, std::nullopt});
            h.worker().handle(SpacePreviewReady{1, "space::2", {dto::SpaceTileDto{}}});
        },
        "korvel[");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "korvel[preview]: async capture ready for window_id=101, data_uri len=26",
                         "korvel[preview]: async capture for window_id=102 produced no image",
                         "korvel[preview]: space preview ready for space_id=\"space::2\", 1 tiles",
                     }));
    EXPECT_FALSE(h.worker().preview_session().capture_in_flight);
    EXPECT_EQ(h.worker().preview_session().previews.at(101), preview);
    EXPECT_EQ(h.worker().preview_session().space_previews.at("space::2").size(), 1u);
    EXPECT_EQ(h.shell->sent(), 4u);

    // A capture of the closed session is stale once the close raised the generation.
    h.send(CommandKind::Cancel);
    // Read after the Cancel, because the close sends a snapshot of its own that must not be
    // counted against the late capture.
    const auto sent = h.shell->sent();
    lines = stderr_lines_of([&] { h.worker().handle(PreviewCaptured{1, 101, preview}); }, "korvel[preview]");
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_TRUE(h.worker().preview_session().previews.empty());
    EXPECT_EQ(h.shell->sent(), sent);
}

// An icon is sent to the page once and left out of later snapshots, where its field is null. Next
// and Prev bring the selection back to alpha, so row 1 shows window 101 again and its icon field
// can be compared.
TEST(Worker, IconResultReachesTheNextSnapshotOnce) {
    Harness h;
    h.send(CommandKind::Show);
    h.worker().handle(IconCaptured{1, "101", switcher_core::image_ref::ImageRef::bytes({0x89, 'P', 'N', 'G'})});
    const json state = h.shell->last_state();
    EXPECT_TRUE(state["rows"][1]["entries"][0]["icon"].is_string());
    h.send(CommandKind::Next);
    h.send(CommandKind::Prev);
    EXPECT_TRUE(h.shell->last_state()["rows"][1]["entries"][0]["icon"].is_null());
}

// A page that starts listening late has missed the earlier snapshots, including the icons that are
// sent only once. The worker therefore repeats the current state with the icons in it and keeps
// the selection. Without an open session it sends nothing.
TEST(Worker, APageListeningAfterTheSessionOpenedGetsItAgainWithItsIcons) {
    Harness h;
    h.worker().handle(PageListening{});
    EXPECT_EQ(h.shell->sent(), 0u) << "no session, nothing to send";

    h.send(CommandKind::Show);
    h.worker().handle(IconCaptured{1, "101", switcher_core::image_ref::ImageRef::bytes({0x89, 'P', 'N', 'G'})});
    // Moving away and back uses up the single sending of the icon, so that its return after
    // PageListening can only come from the repeat.
    h.send(CommandKind::Next);
    h.send(CommandKind::Prev);
    const json before = h.shell->last_state();
    ASSERT_TRUE(before["rows"][1]["entries"][0]["icon"].is_null()) << "sent once already";

    const auto sent = h.shell->sent();
    h.worker().handle(PageListening{});
    ASSERT_EQ(h.shell->sent(), sent + 1);
    const json again = h.shell->last_state();
    EXPECT_TRUE(again["rows"][1]["entries"][0]["icon"].is_string());
    EXPECT_EQ(again["rows"][0]["selectedIndex"], before["rows"][0]["selectedIndex"]);
    EXPECT_EQ(again["visible"], true);

    h.send(CommandKind::Cancel);
    const auto closed = h.shell->sent();
    h.worker().handle(PageListening{});
    EXPECT_EQ(h.shell->sent(), closed) << "a closed session is not sent again";
}

// Two flags decide whether tabs are applied: the one for tabs under windows while browsing, and
// the one for tabs in search once a query is active. The listing messages also have to carry the
// current generation.
TEST(Worker, TabListingsApplyToTheRowsOrTheSearchByTheFlagInForce) {
    show_browser_tabs_under_windows().store(true);
    Harness h;
    h.send(CommandKind::Show);
    EXPECT_EQ(h.calls->tab_requests, std::vector<std::uint64_t>{1});  // nothing cached: a listing starts

    // The listing is empty but not null. These checks count how often tabs are assigned, not which
    // tabs come out.
    auto listing = std::make_shared<const std::vector<switcher_core::tabs::BrowserWindowTabs>>();
    h.worker().handle(BrowserTabsReady{0, listing});  // stale: silently dropped
    EXPECT_TRUE(h.calls->tab_assignments.empty());
    h.worker().handle(TabVisualsReady{1});  // nothing cached: dropped
    EXPECT_TRUE(h.calls->tab_assignments.empty());
    h.worker().handle(BrowserTabsReady{1, listing});
    EXPECT_EQ(h.calls->tab_assignments, std::vector<std::uint64_t>{1});

    // With a listing in the cache, a visuals message has something to assign again, so the same
    // message that was dropped above now raises the count to 2.
    h.calls->cached = AgedListing{listing, std::chrono::seconds(2)};
    h.worker().handle(TabVisualsReady{1});
    EXPECT_EQ(h.calls->tab_assignments.size(), 2u);

    // During a search the search flag governs.
    include_browser_tabs_in_search().store(false);
    h.send(SwitcherCommand::search_input(U'a'));
    h.worker().handle(TabVisualsReady{1});
    EXPECT_EQ(h.calls->tab_assignments.size(), 2u);
    include_browser_tabs_in_search().store(true);
    show_browser_tabs_under_windows().store(false);
}

// A cached listing is used during Show itself, so the tabs are there from the start and, at this
// age of one second, no new listing is requested.
TEST(Worker, ShowWithACachedListingAttachesItsTabsAtOnce) {
    show_browser_tabs_under_windows().store(true);
    Harness h;
    h.calls->cached = AgedListing{std::make_shared<const std::vector<switcher_core::tabs::BrowserWindowTabs>>(),
                                  std::chrono::seconds(1)};
    switcher_core::entry::Leaf tab("tab::com.example.beta::7::1", "A tab", {});
    // Tabs are keyed by the id of the browser window they belong to, so this one becomes a child
    // of window 201.
    h.calls->tab_map[switcher_core::entry::EntryId("201")] = {tab};
    h.send(CommandKind::Show);
    show_browser_tabs_under_windows().store(false);
    EXPECT_TRUE(h.calls->tab_requests.empty());
    EXPECT_EQ(h.calls->tab_assignments, std::vector<std::uint64_t>{1});
    // Next selects beta, the first Expand enters its windows at 201, and the second enters the
    // tabs of 201. The tabs were attached during Show, so the flag can already be off here.
    h.send(CommandKind::Next);
    h.send(CommandKind::Expand);
    h.send(CommandKind::Expand);
    EXPECT_EQ(h.selected_id(), "tab::com.example.beta::7::1");
}

// The debug snapshot is built on request without opening a session, so it leaves the generation's
// owner, the page and the overlay undisturbed. Its applications follow the daemon's list index by
// index.
TEST(Worker, DebugSnapshotListsTheDaemonsApplicationsAndEverySpace) {
    Options o;
    o.config.remember_last = RememberLast::LastWindow;
    Harness h(o);
    auto [reply, answers] = platform_macos::channel::make_channel<dto::DebugSnapshotDto>();
    h.worker().handle(DebugSnapshotRequest{reply});
    // A zero timeout is enough because handle has already put the answer in the channel when it
    // returns.
    auto got = answers.recv_timeout(std::chrono::seconds(0));
    ASSERT_TRUE(std::holds_alternative<dto::DebugSnapshotDto>(got));
    const auto& snapshot = std::get<dto::DebugSnapshotDto>(got);
    ASSERT_EQ(snapshot.windows_mode_apps.size(), h.daemon->snapshot()->size());
    for (std::size_t i = 0; i < snapshot.windows_mode_apps.size(); ++i) {
        EXPECT_EQ(snapshot.windows_mode_apps[i].id, (*h.daemon->snapshot())[i].id);
    }
    ASSERT_EQ(snapshot.spaces.size(), 3u);
    EXPECT_EQ(snapshot.spaces[1].id, "2");
    EXPECT_EQ(snapshot.spaces[1].kind, "User");
    EXPECT_TRUE(snapshot.spaces[1].apps.empty());
    EXPECT_EQ(snapshot.grouping_config.remember_last, RememberLast::LastWindow);
    EXPECT_GT(snapshot.generated_at_unix_ms, 0u);
    EXPECT_FALSE(h.worker().session());
    EXPECT_EQ(h.shell->sent(), 0u);
}

// Show adds a classifier for a browser that is not among the eight built in, which takes the map
// from 8 entries to 9. An ordinary application such as alpha gets none.
TEST(Worker, BrowserClassifiersAreAddedOnceForChromiumExecutables) {
    Options o;
    o.apps = json::array(
        {app(5000001, "com.example.alpha", "Alpha", json::array({window(101, "Alpha one")})),
         app(5000004, "com.example.brave-nightly", "Brave Browser", json::array({window(401, "Start - Brave")}))});
    o.used = {};
    Harness h(o);
    EXPECT_EQ(h.worker().classifiers().size(), 8u);
    h.send(CommandKind::Show);
    ASSERT_EQ(h.worker().classifiers().size(), 9u);
    // The address is kept so that the second Show can be seen to reuse this classifier. Building a
    // new one would leave the size at 9 and go unnoticed by a count.
    const auto* first = h.worker().classifiers().at("com.example.brave-nightly").get();
    h.send(CommandKind::Show);
    EXPECT_EQ(h.worker().classifiers().at("com.example.brave-nightly").get(), first);
    EXPECT_FALSE(h.worker().classifiers().contains("com.example.alpha"));
}

// The keys are collected in the map's own order and compared as a sequence, so the expected list
// has to stay sorted.
TEST(Worker, BuildClassifiersKeysTheEightKnownBrowsers) {
    const auto map = build_classifiers(std::make_shared<platform_macos::extension_bridge::SharedState>(),
                                       std::make_shared<platform_macos::profile_avatars::AvatarCache>(std::nullopt));
    std::vector<std::string> keys;
    for (const auto& [id, classifier] : map) {
        keys.push_back(id);
        EXPECT_NE(classifier, nullptr);
    }
    EXPECT_EQ(keys,
              (std::vector<std::string>{"com.brave.Browser", "com.google.Chrome", "com.google.Chrome.beta",
                                        "com.google.Chrome.canary", "com.microsoft.edgemac", "com.operasoftware.Opera",
                                        "com.vivaldi.Vivaldi", "org.chromium.Chromium"}));
}

// A quick Command-Tab: the tap reports Started and Next on the first press,
// then the release.
struct QuickSwitchCase {
    const char* name;
    RememberLast remember;
    // (app, window) focus history to record, oldest first.
    std::vector<std::pair<std::string, std::string>> focused;
    // The window id the switch ends on, not the application id.
    std::string lands_on;
};

// Show, Next and Dismiss always take the second place in the row, so the remembered window has to
// be moved there beforehand. With LastWindow that may be another window of the current
// application: after 202, 102, 101 it is 102. With LastApp the same history gives 202.
TEST(Worker, QuickSwitchLandsOnThePreviousApplicationOrWindow) {
    const std::vector<QuickSwitchCase> cases = {
        {"last app", RememberLast::LastApp, {{"com.example.beta", "202"}, {"com.example.alpha", "101"}}, "202"},
        {"last window in another application",
         RememberLast::LastWindow,
         {{"com.example.beta", "202"}, {"com.example.alpha", "101"}},
         "202"},
        {"last window in the same application",
         RememberLast::LastWindow,
         {{"com.example.beta", "202"}, {"com.example.alpha", "102"}, {"com.example.alpha", "101"}},
         "102"},
        {"last app ignores a window of the same application",
         RememberLast::LastApp,
         {{"com.example.beta", "202"}, {"com.example.alpha", "102"}, {"com.example.alpha", "101"}},
         "202"},
        {"a single focus keeps the use order", RememberLast::LastWindow, {{"com.example.alpha", "101"}}, "201"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options o;
        o.config.remember_last = c.remember;
        Harness h(o);
        // Recording runs oldest first, so the last pair recorded stands for the window in focus
        // now and the one before it for the place to return to.
        for (const auto& [app_id, window_id] : c.focused) {
            platform_macos::enumerate::record_last_window_for_app(h.platform->histories, app_id, window_id);
        }
        h.send(CommandKind::Show);
        h.send(CommandKind::Next);
        h.send(CommandKind::Dismiss);
        ASSERT_EQ(h.calls->closes.size(), 1u);
        EXPECT_EQ(landing(h.calls->closes[0]), c.lands_on);
    }
}

// The history reads newest first. The first pair found in the application list is the current
// window; the second is the target. The target's application moves to index 1, where a single Next
// lands, and the target window moves to the front of that application.
TEST(Worker, RememberedWindowTakesTheQuickSwitchPlace) {
    using platform_macos::enumerate::WindowFocusHistory;
    // Builds applications with nothing but ids and window ids, which is what the reordering works
    // on here.
    auto apps_of = [](std::vector<std::pair<std::string, std::vector<std::string>>> spec) {
        std::vector<RawApp> apps;
        for (auto& [id, windows] : spec) {
            RawApp a;
            a.id = id;
            for (auto& w : windows) {
                switcher_core::raw::RawWindow window;
                window.id = w;
                a.windows.push_back(window);
            }
            apps.push_back(a);
        }
        return apps;
    };
    // Flattens the list to strings such as "C:c2,c1,", so one comparison covers both the
    // application order and the window order.
    auto order = [](const std::vector<RawApp>& apps) {
        std::vector<std::string> out;
        for (const auto& a : apps) {
            std::string s = a.id + ":";
            for (const auto& w : a.windows) s += w.id + ",";
            out.push_back(s);
        }
        return out;
    };
    struct Case {
        const char* name;
        WindowFocusHistory history;
        std::vector<std::string> expected;
    };
    // For the same-application case, A moves from index 0 to 1 and B comes first, so Next reaches
    // A again. A pair counts as listed only if the application and the window both exist: B with
    // b9 is skipped although B is there, and the search goes on to C with c2.
    const std::vector<Case> cases = {
        {"second pair's app moves one step behind the first",
         {{"A", "a1"}, {"C", "c2"}},
         {"A:a1,", "C:c2,c1,", "B:b1,"}},
        {"app already in place", {{"A", "a1"}, {"B", "b1"}}, {"A:a1,", "B:b1,", "C:c1,c2,"}},
        {"same application", {{"A", "a1"}, {"A", "a1"}}, {"B:b1,", "A:a1,", "C:c1,c2,"}},
        {"unlisted pairs are passed over",
         {{"A", "a1"}, {"Z", "z"}, {"B", "b9"}, {"C", "c2"}},
         {"A:a1,", "C:c2,c1,", "B:b1,"}},
        {"one pair changes nothing", {{"C", "c2"}}, {"A:a1,", "B:b1,", "C:c1,c2,"}},
        {"no listed pair changes nothing", {{"A", "a1"}, {"B", "b9"}}, {"A:a1,", "B:b1,", "C:c1,c2,"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilt for each case, because bring_last_window_forward changes the list in place.
        auto apps = apps_of({{"A", {"a1"}}, {"B", {"b1"}}, {"C", {"c1", "c2"}}});
        bring_last_window_forward(apps, c.history);
        EXPECT_EQ(order(apps), c.expected);
    }
}

// Collapsing follows groups with exactly one child down to the first entry that is not such a
// group: g1 to g2 to leaf. A group with two children or none is returned as it is.
TEST(Worker, EntryTreeHelpers) {
    using switcher_core::entry::Group;
    using switcher_core::entry::Leaf;
    Group inner("g2", "inner", {}, {Leaf("leaf", "Leaf", {})});
    Group outer("g1", "outer", {}, {inner});
    EXPECT_EQ(collapse_singleton_chain(outer).id(), "leaf");
    Group two("g3", "two", {}, {Leaf("a", "A", {}), Leaf("b", "B", {})});
    EXPECT_EQ(collapse_singleton_chain(two), Entry(two));
    Group empty("g4", "empty", {}, {});
    EXPECT_EQ(collapse_singleton_chain(empty), Entry(empty));

    std::vector<std::uint32_t> ids;
    // An id counts as a window only if the whole text is a number that fits 32 bits. "+12" is
    // accepted as 12; the accessibility-style id, the negative number and 4294967296, one more
    // than the largest such value, are left out.
    Group windows("w", "windows", {},
                  {Leaf("4711", "", {}), Leaf("ax:512:0", "", {}), Leaf("+12", "", {}), Leaf("-3", "", {}),
                   Leaf("4294967296", "", {})});
    collect_window_ids(windows, ids);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{4711, 12}));
    ids.clear();
    Group with_tabs("880", "browser", {}, {Leaf("tab::b::880::1", "", {}), Leaf("77", "", {})});
    // A group marked this way is a window in its own right, so its own id 880 is collected and its
    // children are not visited. Otherwise 77 would show up in the result as well.
    with_tabs.expand_on_demand = true;
    collect_window_ids(Group("app", "", {}, {with_tabs}), ids);
    EXPECT_EQ(ids, std::vector<std::uint32_t>{880});
}

// A held-back capture waits until 180 ms have passed since the last attempt: 50 ms after it, 130
// ms remain. From 180 ms on the wait is zero and never negative. With nothing pending there is no
// wait at all.
TEST(Worker, RetryWaitMeasuresFromTheLastCaptureAttempt) {
    using namespace std::chrono_literals;
    const sys::host::Instant t0{std::chrono::seconds(100)};
    PreviewSession p;
    EXPECT_FALSE(retry_wait(p, t0));
    p.pending = 101;
    p.last_attempt = t0;
    EXPECT_EQ(retry_wait(p, t0 + 50ms), std::optional<std::chrono::nanoseconds>(130ms));
    EXPECT_EQ(retry_wait(p, t0 + 180ms), std::optional<std::chrono::nanoseconds>(0ns));
    EXPECT_EQ(retry_wait(p, t0 + 500ms), std::optional<std::chrono::nanoseconds>(0ns));
    // A clock reading before the attempt counts as no time passed, so the wait is the full 180 ms
    // and not 181.
    EXPECT_EQ(retry_wait(p, t0 - 1ms), std::optional<std::chrono::nanoseconds>(180ms));
    // A pending space preview follows the same timer on its own, without a pending window: 30 ms
    // after the attempt, 150 ms remain.
    p.pending.reset();
    p.pending_space = "space::1";
    EXPECT_EQ(retry_wait(p, t0 + 30ms), std::optional<std::chrono::nanoseconds>(150ms));
}

// A capture is held back only because an earlier one was just tried, so a pending id without
// last_attempt cannot be timed. The process aborts with a message instead of inventing a wait;
// code that sets pending or pending_space must have set last_attempt too.
TEST(WorkerDeathTest, HeldBackCaptureWithoutAnAttemptIsAnInvariantFault) {
    PreviewSession p;
    p.pending = 1;
    EXPECT_DEATH(retry_wait(p, sys::host::Instant{}),
                 "PreviewSession::pending/pending_space implies a prior capture attempt");
}

}  // namespace
