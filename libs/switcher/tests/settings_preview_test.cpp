// The settings window's live preview over the stand-in: built under unsaved
// settings from the daemon's snapshot, navigated like an overlay session, its
// previews and icons resolved before each answer, and kept apart from the
// switch worker's own session.

#include "switcher/settings_preview.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform_macos/daemon_spaces.hpp"
#include "worker_fixture.hpp"

namespace {

using namespace worker_fixture;
using switcher::platform::SettingsPreview;
using switcher::platform::SettingsPreviewBuild;
using switcher_core::raw::ApplicationGrouping;

// Goes through the JSON text and parses it back, so the tests check field names, nulls and number
// forms as they are serialized, not the members of the C++ struct.
json as_json(const dto::SwitcherStateDto& snapshot) {
    return json::parse(dto::to_json_text(snapshot));
}

// Kept whole, so that a comparison covers each field of the answer and not just its visible flag.
const json closed = json::parse(dto::to_json_text(dto::closed_snapshot()));

// The ids come in the order shown. The row must exist in the snapshot, since indexing a const json
// array does not check its bounds.
std::vector<std::string> row_ids(const json& state, std::size_t row) {
    std::vector<std::string> out;
    for (const auto& e : state["rows"][row]["entries"]) out.push_back(e["id"]);
    return out;
}

// The depth is the index of the focused row, and each row keeps its own selectedIndex. After
// Expand on Alpha the depth is 1 and that row's index is 0, which gives "101".
std::string selected_id(const json& state) {
    const auto& row = state["rows"][state["depth"].get<std::size_t>()];
    return row["entries"][row["selectedIndex"].get<std::size_t>()]["id"];
}

std::string status(const json& state) {
    return state["preview"]["status"];
}

// Window images the stand-in was asked for, previews and thumbnails alike.
std::size_t captures() {
    // A running total that mixes both kinds of image, so a single reading means little. The tests
    // take it before and after a step and compare the two.
    return sim::call_count("CGWindowListCreateImage");
}

// The desktop of the worker fixture (Alpha with 101 and 102, Beta with 201
// and 202, Gamma with 301), its daemon cache and a live preview over it.
struct LivePreview {
    explicit LivePreview(Options options = {}) : h(std::move(options)) {}

    // The default settings group by application and leave the popover, the settings entry and the
    // Spaces layer off. Each call starts a new session, with the selection back on the first
    // entry.
    json build(SettingsPreviewBuild settings = {}) { return as_json(preview.build(settings)); }
    json step(SwitcherCommand command) { return as_json(preview.navigate(command)); }
    // Shorthand for the commands that carry no position. A click needs its row and index, so it
    // goes through the overload above as select_at(row, index).
    json step(CommandKind kind) { return step(SwitcherCommand::of(kind)); }

    // Publishes the per-Space windows, as the daemon does while the layer is on.
    void publish_space_windows() {
        // Takes a fresh window list from the simulated platform and publishes it to the daemon's
        // shared state. The Space tests call it before build, so that the session they build can
        // find the windows of each Space.
        auto snapshot = platform_macos::enumerate::enumerate_inner(*h.platform);
        platform_macos::daemon::publish(h.daemon->locks(), true, snapshot,
                                        platform_macos::daemon::production_sources(h.platform));
    }

    // Must stay declared before preview, which is constructed from the harness's daemon, bridge
    // and avatars. Members are destroyed in reverse order, so the preview also goes first.
    Harness h;
    SettingsPreview preview{*h.daemon, h.context->bridge, h.context->avatars};
};

SettingsPreviewBuild with_popover() {
    SettingsPreviewBuild b;
    b.show_preview_popover = true;
    return b;
}

TEST(SettingsPreview, EveryCommandBeforeTheFirstBuildAnswersTheClosedSnapshot) {
    // One preview takes all the commands in turn, so this also shows that none of them opens a
    // session for the next one to find.
    LivePreview p;
    for (const auto& command : {SwitcherCommand::of(CommandKind::Next), SwitcherCommand::of(CommandKind::Prev),
                                SwitcherCommand::of(CommandKind::Expand), SwitcherCommand::of(CommandKind::Collapse),
                                SwitcherCommand::select_at(0, 0)}) {
        SCOPED_TRACE(command_name(command.kind));
        EXPECT_EQ(p.step(command), closed);
    }
}

TEST(SettingsPreview, TheRowsAreThoseOfTheUnsavedGroupingNotTheStoredOne) {
    LivePreview p;  // stored: applications grouped
    SettingsPreviewBuild ungrouped;
    ungrouped.config.application_grouping = ApplicationGrouping::Ungrouped;

    const json flat = p.build(ungrouped);
    EXPECT_EQ(flat["visible"], true);
    // Ungrouped gives one flat row with the windows of each application side by side: two of
    // Alpha, two of Beta, one of Gamma.
    EXPECT_EQ(row_ids(flat, 0), (std::vector<std::string>{"101", "102", "201", "202", "301"}));

    const json grouped = p.build(SettingsPreviewBuild{});
    // Gamma has a single window, so it stands in the row as that window, "301", and not as a
    // group. Several later tests rely on this top row of three.
    EXPECT_EQ(row_ids(grouped, 0), (std::vector<std::string>{"com.example.alpha", "com.example.beta", "301"}));
    EXPECT_EQ(row_ids(grouped, 1), (std::vector<std::string>{"101", "102"})) << "the first application's windows";

    // The stored setting is untouched: the worker's own session groups.
    p.h.send(CommandKind::Show);
    // The worker has a session of its own, opened by Show. It still lists three grouped entries
    // after the preview was built ungrouped, so the unsaved choice did not reach it.
    EXPECT_EQ(p.h.row_ids(0), (std::vector<std::string>{"com.example.alpha", "com.example.beta", "301"}));
}

TEST(SettingsPreview, ClicksAndKeysMoveTheSelectionAsInTheOverlay) {
    struct Case {
        std::string name;
        std::vector<SwitcherCommand> steps;
        std::size_t depth;
        std::string selected;
    };
    // Each case starts at depth 0 on Alpha, with Alpha's windows in the row below. Prev goes from
    // index 0 round to index 2, which is "301". A click at (0, 1) selects Beta and opens its row,
    // landing on "201". A click at (0, 9) matches no entry, so Alpha stays selected, but its row
    // still opens and "101" is selected.
    const std::vector<Case> cases = {
        {"next", {SwitcherCommand::of(CommandKind::Next)}, 0, "com.example.beta"},
        {"prev wraps round", {SwitcherCommand::of(CommandKind::Prev)}, 0, "301"},
        {"expand opens the application's row", {SwitcherCommand::of(CommandKind::Expand)}, 1, "101"},
        {"collapse goes back",
         {SwitcherCommand::of(CommandKind::Expand), SwitcherCommand::of(CommandKind::Collapse)},
         0,
         "com.example.alpha"},
        {"a click on a group selects and opens it", {SwitcherCommand::select_at(0, 1)}, 1, "201"},
        {"a click on a window of the row below", {SwitcherCommand::select_at(1, 1)}, 1, "102"},
        {"a click on a window of the top row opens nothing", {SwitcherCommand::select_at(0, 2)}, 0, "301"},
        {"an index past the row still opens the selected group", {SwitcherCommand::select_at(0, 9)}, 1, "101"},
        {"a row past the last still opens the selected group", {SwitcherCommand::select_at(7, 0)}, 1, "101"},
    };
    LivePreview p;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Building again for each case drops the moves of the one before, so the cases can share
        // one preview and stand in any order.
        json state = p.build();
        for (const auto& command : c.steps) state = p.step(command);
        EXPECT_EQ(state["depth"], c.depth);
        EXPECT_EQ(selected_id(state), c.selected);
    }
}

TEST(SettingsPreview, TheSettingsEntryIsPinnedLastAndStepsPassOverIt) {
    LivePreview p;
    SettingsPreviewBuild settings;
    settings.show_settings_entry = true;
    const json state = p.build(settings);
    const auto& top = state["rows"][0]["entries"];
    // The three application entries and the settings entry. Asserted, because the checks below
    // read the last element.
    ASSERT_EQ(top.size(), 4u);
    EXPECT_EQ(top.back()["id"], "__korvel_settings__");
    EXPECT_EQ(top.back()["label"], "Settings");
    EXPECT_EQ(top.back()["isPinned"], true);

    std::vector<std::string> visited;
    for (int i = 0; i < 3; ++i) visited.push_back(selected_id(p.step(CommandKind::Next)));
    // From Alpha the steps reach Beta, then "301", then Alpha again: the wrap skips index 3, where
    // the settings entry sits. Prev from Alpha skips it too and lands on "301".
    EXPECT_EQ(visited, (std::vector<std::string>{"com.example.beta", "301", "com.example.alpha"}));
    EXPECT_EQ(selected_id(p.step(CommandKind::Prev)), "301");
}

TEST(SettingsPreview, TheSpacesLayerPutsTheModeRowOnTopAndFocusesTheWindows) {
    LivePreview p;
    SettingsPreviewBuild settings;
    settings.enable_spaces_layer = true;
    settings.show_settings_entry = true;
    const json state = p.build(settings);
    EXPECT_EQ(row_ids(state, 0), (std::vector<std::string>{"mode::windows", "mode::spaces"}));
    EXPECT_EQ(state["rows"][0]["entries"][0]["label"], "Windows");
    EXPECT_EQ(state["rows"][0]["entries"][0]["isModeGroup"], true);
    EXPECT_EQ(state["rows"][0]["entries"][1]["label"], "Spaces");
    // The mode row takes index 0 and pushes the applications down to row 1. The session starts
    // with the focus there, so the first key press moves between applications and not between
    // modes.
    EXPECT_EQ(state["depth"], 1);
    EXPECT_EQ(row_ids(state, 1),
              (std::vector<std::string>{"com.example.alpha", "com.example.beta", "301", "__korvel_settings__"}));

    // Clicking the Spaces group opens the Space entries, one per Space.
    const json spaces = p.step(SwitcherCommand::select_at(0, 1));
    // The click at (0, 1) selects the Spaces group and opens it, as with any group. Row 1 now
    // holds the Spaces in place of the applications, and the depth is 1 again.
    EXPECT_EQ(spaces["depth"], 1);
    EXPECT_EQ(row_ids(spaces, 1), (std::vector<std::string>{"space::1", "space::2", "space::3"}));
}

TEST(SettingsPreview, WithThePopoverOffNothingIsPreviewedOrCapturedForIt) {
    LivePreview p;
    EXPECT_EQ(status(p.build()), "disabled");  // popover off
    // Once every window has been in view, its icon thumbnail is known.
    for (int i = 0; i < 3; ++i) p.step(CommandKind::Next);
    // Read after the tour through Beta, "301" and back to Alpha, because icon thumbnails are
    // counted as captures too. With those already made, any rise from here on would come from a
    // preview.
    const std::size_t thumbnails = captures();
    for (const auto kind : {CommandKind::Expand, CommandKind::Next, CommandKind::Collapse, CommandKind::Next,
                            CommandKind::Expand, CommandKind::Prev}) {
        EXPECT_EQ(status(p.step(kind)), "disabled") << command_name(kind);
    }
    EXPECT_EQ(captures(), thumbnails);
}

TEST(SettingsPreview, WindowPreviewsAreCapturedAtOnceAndKeptForTheBuild) {
    LivePreview p;
    const std::size_t before = captures();
    // An application previews the first window of its row below.
    const json built = p.build(with_popover());
    ASSERT_EQ(status(built), "ready");
    EXPECT_TRUE(built["preview"]["dataUri"].get<std::string>().starts_with("data:image/png;base64,"));
    EXPECT_GT(built["preview"]["width"].get<int>(), 0);
    // Covers the icon thumbnails of the first answer as well as the preview image. The last check
    // compares a whole build with a whole build, so it needs both.
    const std::size_t first_build = captures() - before;

    // Beta's first window is new; Alpha's is cached.
    EXPECT_EQ(status(p.step(CommandKind::Next)), "ready");
    const std::size_t after_next = captures();
    EXPECT_GT(after_next, before + first_build);
    const json back = p.step(CommandKind::Prev);
    // The whole preview object is compared, image data and size included, so a fresh capture or
    // another window's image would show up here.
    EXPECT_EQ(back["preview"], built["preview"]);
    EXPECT_EQ(captures(), after_next) << "revisiting a window shows its cached preview";

    // A second build starts from empty caches: it captures all the first did.
    EXPECT_EQ(status(p.build(with_popover())), "ready");
    // Equal counts mean that neither the previews nor the thumbnails survived the rebuild. A cache
    // kept across builds would make the second number smaller.
    EXPECT_EQ(captures() - after_next, first_build);
}

TEST(SettingsPreview, WithoutScreenRecordingOnlyCachedPreviewsAreShown) {
    LivePreview p;
    const json built = p.build(with_popover());
    ASSERT_EQ(status(built), "ready");  // Alpha's 101, now cached
    // Turned off only after the build, so Alpha's preview is already cached while Beta's is not.
    // The cache is consulted before the permission: Beta answers with the permission status, and
    // going back to Alpha still shows its image.
    sim::set_screen_recording(false);
    EXPECT_EQ(status(p.step(CommandKind::Next)), "needsScreenRecordingPermission");
    EXPECT_EQ(p.step(CommandKind::Prev)["preview"], built["preview"]);
}

TEST(SettingsPreview, AFailedCaptureIsUnavailableAndTriedAgainNextTime) {
    LivePreview p;
    sim::set_image_unreadable(101, true);
    EXPECT_EQ(status(p.build(with_popover())), "unavailable");
    sim::set_image_unreadable(101, false);
    // Alpha's preview and the click at (1, 0) both stand for window 101, so the same window is
    // tried twice. The failure must not be cached, or this second try would answer "unavailable"
    // again.
    EXPECT_EQ(status(p.step(SwitcherCommand::select_at(1, 0))), "ready");
}

TEST(SettingsPreview, SelectionsThatAreNoWindowAreNotPreviewed) {
    LivePreview p;
    SettingsPreviewBuild settings = with_popover();
    settings.show_settings_entry = true;
    settings.enable_spaces_layer = true;
    p.build(settings);
    // The settings entry in the Windows row.
    EXPECT_EQ(status(p.step(SwitcherCommand::select_at(1, 3))), "disabled");
    // The mode row itself: the Windows group's row below is its preview row.
    const json mode_row = p.step(CommandKind::Collapse);
    EXPECT_EQ(mode_row["depth"], 0);
    EXPECT_EQ(selected_id(mode_row), "mode::windows");
    EXPECT_EQ(status(mode_row), "disabled");
}

TEST(SettingsPreview, ASpacePreviewsItsWindowsAsTiles) {
    SettingsPreviewBuild settings = with_popover();
    settings.enable_spaces_layer = true;
    // The click lands on the Spaces group in the mode row. Opening that group selects the first
    // entry of its row, so "space::1" is selected without a second step.
    const auto select_first_space = SwitcherCommand::select_at(0, 1);

    {
        SCOPED_TRACE("no per-Space windows published yet: an empty Space");
        LivePreview p;
        p.build(settings);
        const json state = p.step(select_first_space);
        ASSERT_EQ(selected_id(state), "space::1");
        EXPECT_EQ(status(state), "spaceReady");
        // An empty Space is still a finished preview: an empty list of tiles with the ready
        // status, not "unavailable" or "disabled".
        EXPECT_EQ(state["preview"]["tiles"], json::array());
    }
    {
        SCOPED_TRACE("the windows of Space 1");
        LivePreview p;
        p.publish_space_windows();
        p.build(settings);
        const json state = p.step(select_first_space);
        ASSERT_EQ(status(state), "spaceReady");
        std::vector<int> ids;
        for (const auto& tile : state["preview"]["tiles"]) {
            ids.push_back(tile["windowId"]);
            EXPECT_TRUE(tile["dataUri"].get<std::string>().starts_with("data:image/png;base64,"));
        }
        // Sorted because the test is about which windows have a tile, not about the order of the
        // tiles.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, (std::vector<int>{101, 102, 201, 202, 301}));

        // Kept for the build: the same tiles come back without a capture.
        const std::size_t before = captures();
        p.step(CommandKind::Next);
        EXPECT_EQ(p.step(CommandKind::Prev)["preview"], state["preview"]);
        EXPECT_EQ(captures(), before);
    }
    {
        SCOPED_TRACE("without Screen Recording");
        LivePreview p;
        p.publish_space_windows();
        // Set before the build, so no tile can have been cached and the permission status is the
        // one left to give.
        sim::set_screen_recording(false);
        p.build(settings);
        EXPECT_EQ(status(p.step(select_first_space)), "needsScreenRecordingPermission");
    }
}

TEST(SettingsPreview, TheFirstAnswerCarriesEveryIconWithThumbnailsForWindowsWithout) {
    LivePreview p;
    const json first = p.build();
    for (std::size_t row = 0; row < first["rows"].size(); ++row) {
        for (const auto& e : first["rows"][row]["entries"]) {
            SCOPED_TRACE(e["id"].get<std::string>());
            // Asserted before the text is read, since get<std::string>() throws on a null icon.
            ASSERT_TRUE(e["icon"].is_string());
            EXPECT_TRUE(e["icon"].get<std::string>().starts_with("data:image/"));
        }
    }
    // Windows have no icon of their own; theirs are thumbnails of the window.
    EXPECT_TRUE(first["rows"][1]["entries"][0]["icon"].get<std::string>().starts_with("data:image/png;base64,"));

    // Later answers of the same session leave them to the page.
    const json later = p.step(CommandKind::Next);
    // A null icon means it was already sent in this session. Only the top row is checked: it has
    // the same entries as before, while the row below now lists Beta's windows, which the first
    // answer did not contain.
    for (const auto& e : later["rows"][0]["entries"]) EXPECT_TRUE(e["icon"].is_null()) << e["id"];

    // A new build answers them again.
    const json rebuilt = p.build();
    for (const auto& e : rebuilt["rows"][0]["entries"]) EXPECT_TRUE(e["icon"].is_string()) << e["id"];
}

TEST(SettingsPreview, ARealSessionAndThePreviewLeaveEachOtherAlone) {
    Options options;
    options.show_preview_popover = true;
    LivePreview p(options);
    p.h.send(CommandKind::Show);
    p.h.send(CommandKind::Next);
    const std::size_t sent = p.h.shell->sent();
    // Returns a copy taken under the lock, so the checks can look at it while the recorded calls
    // may still change.
    const auto missing = [&] {
        std::lock_guard lock(p.h.calls->mutex);
        return p.h.calls->missing_icons;
    };
    ASSERT_FALSE(missing().empty()) << "the worker has windows without an icon";

    // Grouped differently from the worker on purpose: the preview has five entries in its top row
    // and the worker three, so a session shared by mistake would show in the checks below.
    SettingsPreviewBuild ungrouped;
    ungrouped.config.application_grouping = ApplicationGrouping::Ungrouped;
    ungrouped.show_preview_popover = true;
    const json built = p.build(ungrouped);
    p.step(CommandKind::Next);
    // Index 3 of the flat row 101, 102, 201, 202, 301 is window "202". The last check of this test
    // expects to find the preview still there.
    p.step(SwitcherCommand::select_at(0, 3));

    // Nothing went to the pages, and the worker's session is where it was.
    EXPECT_EQ(p.h.shell->sent(), sent);
    ASSERT_TRUE(p.h.worker().session());
    EXPECT_EQ(p.h.selected_id(), "com.example.beta");
    const auto& frames = p.h.worker().session()->frames();
    EXPECT_EQ(frames[0].entries.size(), 3u);
    EXPECT_EQ(frames[0].selected, 1u);
    // The preview's icon memory is its own: it answered every icon although
    // the worker had already sent them...
    for (const auto& e : built["rows"][0]["entries"]) EXPECT_TRUE(e["icon"].is_string()) << e["id"];
    // ...and the thumbnails it captured are not the worker's: the worker
    // still misses those icons at its next snapshot.
    {
        std::lock_guard lock(p.h.calls->mutex);
        // Cleared so that what is found after the next step was reported by that step and not left
        // over from Show or the first Next.
        p.h.calls->missing_icons.clear();
    }
    p.h.send(CommandKind::Next);
    EXPECT_FALSE(missing().empty());
    EXPECT_EQ(p.h.selected_id(), "301");

    // The worker's step did not move the preview either.
    const json preview = p.step(CommandKind::Collapse);
    EXPECT_EQ(preview["depth"], 0);
    EXPECT_EQ(selected_id(preview), "202");
}

TEST(SettingsPreview, CommandsArrivingTogetherEachAnswerAWholeSession) {
    LivePreview p;
    // Built before the threads start, because a command that came before the first build would get
    // the closed snapshot and count as broken.
    p.build(with_popover());
    std::vector<std::thread> threads;
    std::atomic<int> broken{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                dto::SwitcherStateDto state;
                // Thread 0 rebuilds at steps 0, 5, 10 and 15 and otherwise sends Next, as thread 2
                // does. Threads 1 and 3 click entries 0, 1 and 2 in turn, so commands meet a
                // session that is being replaced.
                if (t == 0 && i % 5 == 0) {
                    state = p.preview.build(with_popover());
                } else if (t % 2 == 0) {
                    state = p.preview.navigate(SwitcherCommand::of(CommandKind::Next));
                } else {
                    state = p.preview.navigate(SwitcherCommand::select_at(0, static_cast<std::size_t>(i % 3)));
                }
                // Each thread judges only its own answer. Where the selection ends up depends on
                // how the threads interleave, so the test asks just that each snapshot is open and
                // has rows.
                if (!state.visible || state.rows.empty()) broken.fetch_add(1);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(broken.load(), 0);
}

}  // namespace
