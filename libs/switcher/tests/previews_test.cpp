// The preview decision, its capture threads and the icon fetcher over the
// stand-in's windows and images.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "macos_sys/host/threads.hpp"
#include "previews_fixture.hpp"

namespace {

using namespace previews_fixture;
using namespace std::chrono_literals;
using switcher::platform::resolve_preview;
using switcher_core::entry::Group;
using switcher_core::entry::Leaf;

// Returns the matching lines in order, without their newline. A last line that has no newline
// counts too: the search then finds nothing and the line is taken to the end of the text.
std::vector<std::string> lines_with(const std::string& text, std::string_view prefix) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.starts_with(prefix)) out.push_back(std::move(line));
        start = end + 1;
    }
    return out;
}

// In how many of `states` the entry `id` carries an icon.
int with_icon_count(const std::vector<json>& states, const std::string& id) {
    int count = 0;
    for (const json& state : states) {
        for (const auto& row : state["rows"]) {
            for (const auto& e : row["entries"]) {
                // An icon is a string only in the state that carries the picture, and null
                // otherwise, so a total of 1 means it was sent once.
                if (e["id"] == id && e["icon"].is_string()) ++count;
            }
        }
    }
    return count;
}

// The id doubles as the title, and each window becomes a leaf whose id is its window number as
// text, the form from which the preview decision reads the number.
Entry app_group(const std::string& id, std::vector<std::string> windows) {
    std::vector<Entry> children;
    for (const auto& w : windows) children.emplace_back(Leaf(w, "window " + w, {}));
    return Group(id, id, {}, std::move(children));
}

// Sets exactly one of the two flags: is_space for an entry that is a whole Space, is_space_group
// for an application's windows that share one. The decision treats both as a Space miniature while
// the entry is not opened.
Entry space_group(const std::string& id, std::vector<std::string> windows, bool is_space) {
    Entry entry = app_group(id, std::move(windows));
    if (is_space) {
        entry.as_group()->is_space = true;
    } else {
        entry.as_group()->is_space_group = true;
    }
    return entry;
}

// Alpha's windows 101 and 102, Beta's 201 and 202, Gamma's lone 301, then the settings entry.
std::vector<Entry> apps_root() {
    // Selection starts on Alpha, which is why cases that move nothing expect window 101. The
    // settings entry comes last and is reached with prev_including_pinned().
    std::vector<Entry> root;
    root.push_back(app_group("com.example.alpha", {"101", "102"}));
    root.push_back(app_group("com.example.beta", {"201", "202"}));
    root.emplace_back(Leaf("301", "Gamma one", {}));
    root.emplace_back(switcher_core::entry::settings_entry());
    return root;
}

// A 3 by 4 picture that no capture here produces, so getting it back proves that the answer came
// from the cache.
dto::PreviewDto cached_preview() { return dto::PreviewDto{dto::DataUri("data:image/png;base64,AAAA"), 3, 4}; }

// One row of the decision table. The defaults describe the plain case: apps_root(), setting and
// permission on, an empty session, and nothing in flight or held back afterwards, so a row states
// only what differs. Designated initializers need the rows to keep this member order.
struct DecisionCase {
    std::string name;
    std::function<std::vector<Entry>()> root = apps_root;
    std::function<void(SwitcherState&)> move = [](SwitcherState&) {};
    // A function, not a ready session, because the times it sets are relative to the simulated
    // clock, which is reset before each case.
    std::function<void(PreviewSession&)> prepare = [](PreviewSession&) {};
    bool setting = true;
    bool permission = true;
    std::string status;
    std::string log;  // a line the decision logs
    // After the decision.
    std::optional<std::uint32_t> in_flight = std::nullopt;
    std::optional<std::string> space_in_flight = std::nullopt;
    std::optional<std::uint32_t> pending = std::nullopt;
    std::optional<std::string> pending_space = std::nullopt;
    // A capture thread was started (its message is awaited).
    bool captures = false;
};

// Marks held back a moment ago, as after a throttled decision.
void held_back(PreviewSession& p) {
    // Neither mark belongs to an entry selected below, so an expected empty value shows that the
    // decision cleared it. The attempt 20 ms ago lies within the 180 ms interval: a decision that
    // got as far as starting a capture would be throttled.
    p.pending = 202;
    p.pending_space = "space::9";
    p.last_attempt = sim::now() - 20ms;
}

TEST(PreviewDecision, FirstRuleThatAppliesDecides) {
    // The rows also fix the order of the rules. A missing permission wins over the throttle, since
    // held_back() leaves a recent attempt, and so does a capture already running. A throttled
    // decision replaces older marks: after held_back() the pending Space becomes space::2 and the
    // window mark goes.
    const std::vector<DecisionCase> cases = {
        {.name = "setting off clears what was held back",
         .prepare = held_back,
         .setting = false,
         .status = "disabled",
         .log = "korvel[preview]: disabled (setting off)"},
        {.name = "an application previews its first window",
         .status = "unavailable",
         .log = R"(korvel[preview]: deepest_id="101")",
         .in_flight = 101u,
         .captures = true},
        {.name = "a window of the preview row",
         .move = [](SwitcherState& s) { s.select_at(1, 1); },
         .status = "unavailable",
         .log = R"(korvel[preview]: deepest_id="102")",
         .in_flight = 102u,
         .captures = true},
        {.name = "the settings entry is no window",
         .move = [](SwitcherState& s) { s.prev_including_pinned(); },
         .prepare = held_back,
         .status = "disabled",
         .log = R"(korvel[preview]: disabled (id "__korvel_settings__" is not a window id at all))"},
        {.name = "an ax: window has no capture",
         .root = [] { return std::vector<Entry>{Leaf("ax:5000001:7", "Floating", {})}; },
         .prepare = held_back,
         .status = "unavailable",
         .log = "korvel[preview]: unavailable (synthetic ax: id, no real CGWindowID resolved)"},
        {.name = "no rows at all",
         .root = [] { return std::vector<Entry>{}; },
         .prepare = held_back,
         .status = "disabled",
         .log = "korvel[preview]: disabled (no deepest selection at all)"},
        {.name = "a captured window answers from the session's cache",
         .prepare = [](PreviewSession& p) { p.previews[101] = cached_preview(); },
         .status = "ready",
         .log = "korvel[preview]: ready from cache for window_id=101"},
        {.name = "the running capture is not started twice, and nothing stays held back",
         .prepare =
             [](PreviewSession& p) {
                 held_back(p);
                 // Set on top of held_back(): if the throttle were asked first, 101 would end up
                 // in pending; the expected session holds nothing back and keeps its capture.
                 p.capture_in_flight = 101;
             },
         .status = "unavailable",
         .log = "korvel[preview]: capture already in flight for window_id=101",
         .in_flight = 101u},
        {.name = "a capture within the interval is held back",
         .prepare = [](PreviewSession& p) { p.last_attempt = sim::now() - 179ms; },
         .status = "unavailable",
         .log = "korvel[preview]: throttled for window_id=101, scheduling a retry",
         .pending = 101u},
        {.name = "a clock earlier than the last attempt holds back too",
         .prepare = [](PreviewSession& p) { p.last_attempt = sim::now() + 1s; },
         .status = "unavailable",
         .log = "korvel[preview]: throttled for window_id=101, scheduling a retry",
         .pending = 101u},
        {.name = "a capture once the interval has passed",
         .prepare =
             [](PreviewSession& p) {
                 p.pending = 101;
                 // Exactly 180 ms is enough, whereas the 179 ms of an earlier case is held back.
                 // Starting the capture also clears the mark for 101, or the retry would come
                 // round again.
                 p.last_attempt = sim::now() - 180ms;
             },
         .status = "unavailable",
         .log = R"(korvel[preview]: deepest_id="101")",
         .in_flight = 101u,
         .captures = true},
        {.name = "without Screen Recording nothing is captured or held back",
         .prepare = held_back,
         .permission = false,
         .status = "needsScreenRecordingPermission",
         .log = "korvel[preview]: needs Screen Recording permission"},
        {.name = "a Space of ax: windows is an empty miniature",
         .root = [] { return std::vector<Entry>{space_group("space::5", {"ax:5000001:1", "ax:5000001:2"}, true)}; },
         .prepare = held_back,
         .status = "spaceReady",
         .log = R"(korvel[preview]: space_id="space::5" has no real windows -- empty Space)"},
        {.name = "a Space answers from the session's cache",
         .root = [] { return std::vector<Entry>{space_group("space::2", {"101", "102"}, true)}; },
         .prepare = [](PreviewSession& p) { p.space_previews["space::2"] = {dto::SpaceTileDto{101, 1, 2, 3, 4, {}}}; },
         .status = "spaceReady",
         .log = R"(korvel[preview]: space preview ready from cache for space_id="space::2")"},
        {.name = "a Space without Screen Recording holds nothing back",
         .root = [] { return std::vector<Entry>{space_group("space::2", {"101", "102"}, true)}; },
         .prepare = held_back,
         .permission = false,
         .status = "needsScreenRecordingPermission",
         .log = "korvel[preview]: needs Screen Recording permission (space preview)"},
        {.name = "a running Space capture is not started twice, and nothing stays held back",
         .root = [] { return std::vector<Entry>{space_group("space::2", {"101", "102"}, true)}; },
         .prepare =
             [](PreviewSession& p) {
                 held_back(p);
                 // The Space counterpart: the running capture is recognised by its id before the
                 // interval is looked at.
                 p.space_capture_in_flight = "space::2";
             },
         .status = "unavailable",
         .log = R"(korvel[preview]: space capture already in flight for space_id="space::2")",
         .space_in_flight = "space::2"},
        {.name = "a Space capture within the interval is held back",
         .root = [] { return std::vector<Entry>{space_group("space::2", {"101", "102"}, true)}; },
         .prepare = held_back,
         .status = "unavailable",
         .log = "korvel[preview]: throttled for space preview, scheduling a retry",
         .pending_space = "space::2"},
        {.name = "a Space entry starts a miniature",
         .root = [] { return std::vector<Entry>{space_group("space::2", {"101", "102"}, true)}; },
         .status = "unavailable",
         .log = R"(korvel[preview]: space_id="space::2" selected, undrilled -- whole-Space preview)",
         .space_in_flight = "space::2",
         .captures = true},
        {.name = "a group of windows sharing a Space starts a miniature",
         .root = [] { return std::vector<Entry>{space_group("com.example.alpha::space::1", {"101"}, false)}; },
         .status = "unavailable",
         .log = R"(korvel[preview]: space_id="com.example.alpha::space::1" selected, undrilled -- whole-Space preview)",
         .space_in_flight = "com.example.alpha::space::1",
         .captures = true},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        ASSERT_FALSE(sim::load_scene_json(scene(three_apps(), 5000001)));
        sim::set_screen_recording(c.permission);
        SwitcherState state(c.root());
        c.move(state);
        PreviewSession previews;
        c.prepare(previews);
        // Read after prepare(), so the comparison below sees changes made by the decision alone.
        const auto attempt_before = previews.last_attempt;
        auto [sender, receiver] = worker_channel();

        testing::internal::CaptureStderr();
        // Generation 7 has no meaning of its own; the capture's message must bring the same number
        // back.
        const dto::PreviewState answer =
            resolve_preview(state, c.setting, previews, sender, 7, switcher::platform::no_tab_thumbnails());
        const std::string logged = testing::internal::GetCapturedStderr();

        EXPECT_EQ(answer.status(), c.status);
        const auto preview_lines = lines_with(logged, "korvel[preview]: ");
        EXPECT_NE(std::find(preview_lines.begin(), preview_lines.end(), c.log), preview_lines.end()) << logged;
        EXPECT_EQ(previews.capture_in_flight, c.in_flight);
        EXPECT_EQ(previews.space_capture_in_flight, c.space_in_flight);
        EXPECT_EQ(previews.pending, c.pending);
        EXPECT_EQ(previews.pending_space, c.pending_space);
        if (c.captures) {
            EXPECT_NE(previews.last_attempt, attempt_before);
            // Waiting for the message also lets the capture finish before the next case resets the
            // simulation under its thread.
            std::optional<WorkerMessage> message = next_message(receiver);
            ASSERT_TRUE(message);
            // A case that captures sets one of the two in-flight values, and that tells which
            // message type must arrive.
            if (c.in_flight) {
                const auto* captured = std::get_if<PreviewCaptured>(&*message);
                ASSERT_NE(captured, nullptr);
                EXPECT_EQ(captured->generation, 7u);
                EXPECT_EQ(captured->window_id, *c.in_flight);
                ASSERT_TRUE(captured->preview);
                EXPECT_TRUE(captured->preview->data_uri.str().starts_with("data:image/png;base64,"));
            } else {
                const auto* ready = std::get_if<SpacePreviewReady>(&*message);
                ASSERT_NE(ready, nullptr);
                EXPECT_EQ(ready->space_id, *c.space_in_flight);
                EXPECT_EQ(ready->generation, 7u);
                EXPECT_FALSE(ready->tiles.empty());
            }
        } else {
            // An answer that starts no capture must leave the attempt time alone; if a throttled
            // decision moved it, each retry would push its own deadline further away.
            EXPECT_EQ(previews.last_attempt, attempt_before);
        }
        if (c.status == "ready") {
            EXPECT_EQ(std::get<dto::PreviewState::Ready>(answer.value).preview, cached_preview());
        }
    }
}

TEST(PreviewDecision, SpaceMiniatureHasATileForEachWindowWithItsBounds) {
    sim::reset();
    json apps = three_apps();
    // Four different numbers, so that swapped fields in the tile would show.
    apps[0]["windows"][1]["bounds"] = {40, 50, 300, 200};
    ASSERT_FALSE(sim::load_scene_json(scene(apps, 5000001)));
    const auto tiles = switcher::platform::capture_space_preview({101, 102, 999}, "space::1");
    ASSERT_EQ(tiles.size(), 2u);  // the window server knows no 999
    std::vector<std::uint32_t> ids;
    for (const auto& tile : tiles) {
        ids.push_back(tile.window_id);
        ASSERT_TRUE(tile.data_uri);
        EXPECT_TRUE(tile.data_uri->str().starts_with("data:image/png;base64,"));
        if (tile.window_id == 102) {
            EXPECT_EQ(std::vector<double>({tile.x, tile.y, tile.width, tile.height}),
                      std::vector<double>({40, 50, 300, 200}));
        }
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{101, 102}));

    // A window whose pixels cannot be read is a tile without a picture.
    sim::set_image_unreadable(101, true);
    for (const auto& tile : switcher::platform::capture_space_preview({101}, "space::1")) {
        EXPECT_FALSE(tile.data_uri) << tile.window_id;
    }
}

// ---- Tabs: a selected tab shows its own thumbnail when it is a PNG.

std::vector<std::uint8_t> png_header(std::uint32_t width, std::uint32_t height) {
    // The 24 bytes a size needs: the 8-byte signature, the chunk length 13, the name IHDR, then
    // width at offset 16 and height at offset 20. No pixels follow.
    std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (std::uint32_t v : {width, height}) {
        // Highest byte first: 640 is 0x280 and becomes 00 00 02 80.
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    return b;
}

TEST(TabPreview, OnlyPngBytesWithASizeBecomeAPreview) {
    auto with = [](std::vector<std::uint8_t> bytes, std::size_t at, std::uint8_t value) {
        bytes[at] = value;
        return bytes;
    };
    const std::vector<std::uint8_t> good = png_header(640, 400);
    struct Case {
        std::string name;
        ImageRef image;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    };
    std::vector<std::uint8_t> short_one = good;
    // Takes off the last byte of the height: 23 bytes hold a complete width but not a complete
    // size.
    short_one.pop_back();
    const std::vector<Case> cases = {
        {"PNG", ImageRef::bytes(good), std::make_pair(640u, 400u)},
        {"big-endian sizes", ImageRef::bytes(png_header(0x01020304, 7)), std::make_pair(0x01020304u, 7u)},
        {"zero width", ImageRef::bytes(png_header(0, 400)), std::nullopt},
        {"zero height", ImageRef::bytes(png_header(640, 0)), std::nullopt},
        {"23 bytes", ImageRef::bytes(short_one), std::nullopt},
        {"another signature", ImageRef::bytes(with(good, 1, 'X')), std::nullopt},
        {"no IHDR", ImageRef::bytes(with(good, 12, 'i')), std::nullopt},
        {"JPEG", ImageRef::bytes(std::vector<std::uint8_t>(32, 0xFF)), std::nullopt},
        {"a file", ImageRef::path("/tmp/thumb.png"), std::nullopt},
        {"nothing", ImageRef::none(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto preview = switcher::platform::tab_preview_to_dto(c.image);
        // Stops the test on a disagreement, so c.size can be dereferenced below whenever a preview
        // exists.
        ASSERT_EQ(preview.has_value(), c.size.has_value());
        if (!preview) continue;
        EXPECT_EQ(std::make_pair(preview->width, preview->height), *c.size);
        // The picture is passed on unchanged; the header is read only for the size.
        EXPECT_EQ(preview->data_uri, *dto::icon_to_data_uri(c.image));
    }
}

// A browser application whose window 101 holds two tabs, expanded to the tab row.
SwitcherState tab_row_state() {
    // The window is a group because it holds tabs; each tab id carries the application, the window
    // number and the tab's own number.
    Group window("101", "Alpha one", {},
                 {Leaf("tab::com.example.alpha::101::1", "First", {}), Leaf("tab::com.example.alpha::101::2", "Second", {})});
    window.expand_on_demand = true;
    std::vector<Entry> root;
    root.emplace_back(Group("com.example.alpha", "Alpha", {}, {Entry(std::move(window)), Leaf("102", "Alpha two", {})}));
    SwitcherState state(std::move(root));
    // The first step goes from the application to its windows, the second from window 101 to its
    // tabs, with the first tab selected.
    state.expand();
    state.expand();
    return state;
}

TEST(TabPreview, SelectedTabShowsItsPngThumbnailElseItsWindow) {
    struct Case {
        std::string name;
        std::optional<ImageRef> thumbnail;
        std::string status;
    };
    const std::vector<Case> cases = {
        {"PNG thumbnail", ImageRef::bytes(png_header(320, 200)), "ready"},
        {"JPEG thumbnail", ImageRef::bytes(std::vector<std::uint8_t>(32, 0xFF)), "unavailable"},
        {"no thumbnail", std::nullopt, "unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        ASSERT_FALSE(sim::load_scene_json(scene(three_apps(), 5000001)));
        SwitcherState state = tab_row_state();
        // Guards the setup: on another entry the statuses below could come out the same for the
        // wrong reason.
        ASSERT_EQ(state.frames()[state.current()].selected_entry()->id(), "tab::com.example.alpha::101::1");
        auto tabs = std::make_shared<FakeTabs>();
        if (c.thumbnail) tabs->thumbnails["tab::com.example.alpha::101::1"] = *c.thumbnail;
        PreviewSession previews;
        // An old mark for another window that both outcomes must clear, and an attempt a full
        // second back, so the throttle cannot stand in the way of the window's capture.
        previews.pending = 102;
        previews.last_attempt = sim::now() - 1s;
        auto [sender, receiver] = worker_channel();

        const auto answer = resolve_preview(state, true, previews, sender, 3, tabs->hooks(tabs));
        EXPECT_EQ(answer.status(), c.status);
        EXPECT_FALSE(previews.pending);
        if (c.status == "ready") {
            const auto& ready = std::get<dto::PreviewState::Ready>(answer.value);
            // 320 by 200 is the thumbnail's size; a capture of window 101 would be 800 by 600.
            EXPECT_EQ(std::make_pair(ready.preview.width, ready.preview.height), std::make_pair(320u, 200u));
            EXPECT_FALSE(previews.capture_in_flight);
        } else {
            // The tab's window stands for it.
            EXPECT_EQ(previews.capture_in_flight, 101u);
            ASSERT_TRUE(next_message(receiver));
        }
    }
}

TEST(TabPreview, CapturesOfAListedWindowBecomeItsActiveTabsThumbnail) {
    sim::reset();
    ASSERT_FALSE(sim::load_scene_json(scene(three_apps(), 5000001)));
    auto fake = std::make_shared<FakeTabs>();
    FakeTabs& tabs = *fake;
    // Only window 101 has a key, so the captures of 102 further down have nowhere to be stored.
    tabs.keys["101"] = ThumbKey{"com.example.alpha", "https://example.com/a"};
    const auto hooks = fake->hooks(fake);

    // The preview keeps the full size; the thumbnail is at most 320 pixels.
    const auto preview = switcher::platform::capture_preview(101, *hooks);
    ASSERT_TRUE(preview);
    EXPECT_EQ(std::make_pair(preview->width, preview->height), std::make_pair(800u, 600u));
    // The icon's thumbnail is stored as it is.
    const auto icon = switcher::platform::capture_icon("101", *hooks);
    ASSERT_TRUE(icon);
    // Windows the tab visuals name no tab for store nothing.
    ASSERT_TRUE(switcher::platform::capture_preview(102, *hooks));
    ASSERT_TRUE(switcher::platform::capture_icon("102", *hooks));

    // Both calls run on this thread, so the order is fixed: the preview's thumbnail first, the
    // icon's second.
    ASSERT_EQ(tabs.stored.size(), 2u);
    for (const auto& [key, image] : tabs.stored) EXPECT_EQ(key, tabs.keys["101"]);
    // The 800 by 600 capture is scaled by 320 / 800 = 0.4, which gives 320 by 240. The icon is 240
    // by 180 already, below the limit, and so is not scaled again.
    EXPECT_EQ(png_size(tabs.stored[0].second), std::make_pair(320u, 240u));
    EXPECT_EQ(png_size(tabs.stored[1].second), std::make_pair(240u, 180u));
    EXPECT_EQ(tabs.stored[1].second, *icon);

    // Nothing captured: nothing stored.
    EXPECT_FALSE(switcher::platform::capture_preview(999, *hooks));
    EXPECT_EQ(tabs.stored.size(), 2u);
}

TEST(Icons, IdsThatNameNoWindowAreNotCaptured) {
    sim::reset();
    ASSERT_FALSE(sim::load_scene_json(scene(three_apps(), 5000001)));
    const auto& tabs = *switcher::platform::no_tab_thumbnails();
    // An empty result means that no capture applies to the id; a number the window server does not
    // know gives an image that is none instead.
    EXPECT_FALSE(switcher::platform::capture_icon("com.example.alpha", tabs));
    EXPECT_FALSE(switcher::platform::capture_icon("ax:5000001:1", tabs));
    // A window that cannot be captured resolves to no image.
    const auto gone = switcher::platform::capture_icon("999", tabs);
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->is_none());
}

TEST(Icons, EachMissingIdStartsOneCaptureWhileItRuns) {
    sim::reset();
    ASSERT_FALSE(sim::load_scene_json(scene(three_apps(), 5000001)));
    auto [sender, receiver] = worker_channel();
    // The set is what prevents a second capture: an id already in it is skipped, be it repeated in
    // one list or in a later call. No worker runs here to take ids out, so the outcome does not
    // depend on how fast the captures end.
    IconsInFlight in_flight;
    const auto tabs = switcher::platform::no_tab_thumbnails();
    IconThreadSpawner spawner;
    switcher::platform::fetch_missing_icons({"101", "301", "101"}, in_flight, sender, 4, tabs, spawner);
    EXPECT_EQ(in_flight, (IconsInFlight{"101", "301"}));
    // The next snapshot lists 101 again while its capture runs.
    switcher::platform::fetch_missing_icons({"101"}, in_flight, sender, 4, tabs, spawner);

    std::vector<std::string> ids;
    for (int i = 0; i < 2; ++i) {
        auto message = next_message(receiver);
        ASSERT_TRUE(message);
        const auto* icon = std::get_if<IconCaptured>(&*message);
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->generation, 4u);
        EXPECT_TRUE(png_size(icon->image)) << icon->id;
        ids.push_back(icon->id);
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"101", "301"}));
    // No third capture was started.
    EXPECT_TRUE(std::holds_alternative<WorkerReceiver::TimedOut>(receiver.recv_timeout(0ns)));
}

// The caller marks the ids in flight and goes on; the threads are started
// from the spawner's own thread. The starter below holds each start until
// the caller has come back, which a caller starting them itself never would.
TEST(Icons, ThreadsAreStartedFromTheSpawnerWhileTheCallerGoesOn) {
    sim::reset();
    ASSERT_FALSE(sim::load_scene_json(scene(three_apps(), 5000001)));
    auto [sender, receiver] = worker_channel();
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    std::vector<std::string> starting_threads;
    int held_too_long = 0;
    // Declared after the mutex, the vector and the counter that the starter uses by reference, so
    // it is destroyed before them.
    IconThreadSpawner spawner([&](std::function<void()> body) {
        // A starter called by fetch_missing_icons() itself would wait here for a release that
        // comes only after that call returns. The limit turns such a deadlock into a count in
        // held_too_long.
        const bool in_time = released.wait_for(patience) == std::future_status::ready;
        {
            std::lock_guard lock(mutex);
            starting_threads.push_back(sys::host::current_thread_name());
            if (!in_time) ++held_too_long;
        }
        return IconThreadSpawner::start_detached_thread(std::move(body));
    });
    IconsInFlight in_flight;
    switcher::platform::fetch_missing_icons({"101", "301"}, in_flight, sender, 4,
                                            switcher::platform::no_tab_thumbnails(), spawner);
    // Checked before the release: both ids are marked although neither capture thread has started
    // yet.
    EXPECT_EQ(in_flight, (IconsInFlight{"101", "301"}));
    release.set_value();

    std::vector<std::string> ids;
    for (int i = 0; i < 2; ++i) {
        auto message = next_message(receiver);
        ASSERT_TRUE(message);
        ids.push_back(std::get<IconCaptured>(*message).id);
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"101", "301"}));
    std::lock_guard lock(mutex);
    EXPECT_EQ(held_too_long, 0);
    // One entry for each start, both under the spawner's thread name and not the test's.
    EXPECT_EQ(starting_threads, (std::vector<std::string>{"korvel-icon-spawner", "korvel-icon-spawner"}));
}

// ---- Through the worker.

// Starts icon threads, except that the first `refused` starts fail.
IconThreadSpawner::Starter refusing_first(int refused) {
    // std::function copies its callable and an atomic cannot be copied, so the counter lives
    // behind a shared pointer and the copies count down together.
    auto left = std::make_shared<std::atomic<int>>(refused);
    return [left](std::function<void()> body) {
        // fetch_sub() gives the value before the subtraction: with refused = 1 the first call sees
        // 1 and reports failure, the next sees 0 and starts its thread.
        if (left->fetch_sub(1) > 0) return false;
        return IconThreadSpawner::start_detached_thread(std::move(body));
    };
}

// An icon whose thread could not be started is reported back: it leaves the
// set in flight (rather than block its capture for the rest of the session)
// and the next snapshot that still misses it asks again.
TEST(PreviewWorker, AnIconThreadThatCannotStartIsAskedForAgain) {
    PreviewHarness p(Options{}, true, refusing_first(1));
    p.h.send(CommandKind::Show);
    ASSERT_EQ(p.h.worker().icons_in_flight(), (IconsInFlight{"101", "102", "301"}));
    std::optional<std::string> refused;
    // The refusal can come before or after the two captures, so up to three messages are served.
    for (int i = 0; i < 3 && !refused; ++i) {
        const WorkerMessage message = p.serve_next();
        if (const auto* not_started = std::get_if<IconThreadNotStarted>(&message)) {
            EXPECT_EQ(not_started->generation, 1u);
            refused = not_started->id;
        }
    }
    ASSERT_TRUE(refused);
    // serve_next() has already passed the report to the worker, so its effect on the set can be
    // seen here.
    EXPECT_FALSE(p.h.worker().icons_in_flight().contains(*refused));
    EXPECT_EQ(with_icon_count(p.h.shell->states(), *refused), 0);

    p.h.worker().handle(PageListening{});  // a snapshot of the same rows again
    EXPECT_TRUE(p.h.worker().icons_in_flight().contains(*refused));
    for (int i = 0; i < 3 && !p.h.worker().icons_in_flight().empty(); ++i) p.serve_next();
    EXPECT_TRUE(p.h.worker().icons_in_flight().empty());
    // One icon in the whole history of states: the refused start sent none, and the second attempt
    // sent it a single time.
    EXPECT_EQ(with_icon_count(p.h.shell->states(), *refused), 1);
}

// A report from a session that has been replaced does not take the id out
// of the new session's captures.
TEST(PreviewWorker, AStaleThreadReportLeavesTheNewSessionsCaptureInFlight) {
    PreviewHarness p(Options{}, true, refusing_first(1));
    p.h.send(CommandKind::Show);  // generation 1: one of its three starts fails
    // The second Show replaces the session and marks the same three ids afresh, so the refused id
    // is in flight again when the late report of generation 1 arrives.
    p.h.send(CommandKind::Show);  // generation 2: all three start
    // The spawner takes the batches in turn, so the refusal is reported
    // before any capture of the second session can end.
    while (true) {
        const WorkerMessage message = p.serve_next();
        if (const auto* not_started = std::get_if<IconThreadNotStarted>(&message)) {
            EXPECT_EQ(not_started->generation, 1u);
            EXPECT_TRUE(p.h.worker().icons_in_flight().contains(not_started->id));
            break;
        }
        // serve_next() records a failure and returns a default message when none comes; without
        // this exit the loop would then never end.
        if (::testing::Test::HasFailure()) break;
    }
}


TEST(PreviewWorker, SelectedWindowsPreviewArrivesAndIsReused) {
    PreviewHarness p;
    p.h.send(CommandKind::Show);
    EXPECT_EQ(p.preview_status(), "unavailable");
    EXPECT_EQ(p.previews().capture_in_flight, 101u);

    const WorkerMessage message = p.serve_next();
    ASSERT_EQ(std::get<PreviewCaptured>(message).window_id, 101u);
    // Kept whole, to be compared with what the page gets after coming back to 101.
    const json state = p.h.shell->last_state();
    EXPECT_EQ(state["preview"]["status"], "ready");
    EXPECT_EQ(state["preview"]["width"], 800);
    EXPECT_EQ(state["preview"]["height"], 600);
    EXPECT_TRUE(state["preview"]["dataUri"].get<std::string>().starts_with("data:image/png;base64,"));
    EXPECT_FALSE(p.previews().capture_in_flight);

    // Moving away and back later in the session costs no capture.
    sim::advance(200ms);
    p.h.send(CommandKind::Next);
    ASSERT_EQ(p.previews().capture_in_flight, 201u);
    ASSERT_EQ(std::get<PreviewCaptured>(p.serve_next()).window_id, 201u);
    const std::string beta = p.h.shell->last_state()["preview"]["dataUri"];
    EXPECT_NE(beta, state["preview"]["dataUri"].get<std::string>());  // each window has its own picture
    // Again past the interval: on the way back the cache alone, not the throttle, explains why no
    // capture starts.
    sim::advance(200ms);
    p.h.send(CommandKind::Prev);
    EXPECT_EQ(p.h.shell->last_state()["preview"], state["preview"]);
    EXPECT_FALSE(p.previews().capture_in_flight);
}

TEST(PreviewWorker, ResultOfAClosedSessionIsDropped) {
    PreviewHarness p;
    p.h.send(CommandKind::Show);
    p.h.send(CommandKind::Cancel);
    // Taken after the Cancel, so a later increase could only come from the stale result.
    const std::size_t sent = p.h.shell->sent();

    testing::internal::CaptureStderr();
    p.serve_next();
    const auto lines = lines_with(testing::internal::GetCapturedStderr(), "korvel[preview]: discarding");
    // The whole list is compared, so the result must be reported once and with the generation it
    // was started for.
    EXPECT_EQ(lines, std::vector<std::string>{
                         "korvel[preview]: discarding stale capture result for window_id=101 (generation 1 != current)"});
    EXPECT_EQ(p.h.shell->sent(), sent);
    EXPECT_TRUE(p.previews().previews.empty());

    // Nor does it reach the next session.
    p.h.send(CommandKind::Show);
    // Had the dropped picture been kept, this session would be ready at once; instead it captures
    // 101 itself, and that result is served below.
    EXPECT_EQ(p.preview_status(), "unavailable");
    p.serve_next();
}

TEST(PreviewWorker, QuickMovesStartOneCaptureAndRetryTheLastAtTheDeadline) {
    PreviewHarness p;
    const auto start = sim::now();
    p.h.send(CommandKind::Show);  // Alpha: 101 is captured
    sim::advance(30ms);
    p.h.send(CommandKind::Next);  // Beta: 201 held back
    EXPECT_EQ(p.previews().pending, 201u);
    sim::advance(30ms);
    p.h.send(CommandKind::Next);  // Gamma: 301 held back instead
    // There is one mark, not a queue: the newer window replaces 201, which gets no capture in this
    // test.
    EXPECT_EQ(p.previews().pending, 301u);
    EXPECT_EQ(p.previews().capture_in_flight, 101u);
    EXPECT_EQ(p.preview_status(), "unavailable");

    // The first capture reports; 301 is still held back.
    ASSERT_EQ(std::get<PreviewCaptured>(p.serve_next()).window_id, 101u);
    EXPECT_EQ(p.preview_status(), "unavailable");
    EXPECT_EQ(p.previews().pending, 301u);

    // The retry comes 180 ms after the first capture started.
    const auto first_attempt = *p.previews().last_attempt;
    EXPECT_GE(first_attempt, start);
    const auto now = sim::now();
    // About 120 ms remain: 180 less the two moves of 30 ms.
    const auto wait = retry_wait(p.previews(), now);
    ASSERT_TRUE(wait);
    EXPECT_EQ(now + *wait, first_attempt + capture_interval);
    sim::advance(*wait);
    // No message is waiting, so this turn of the worker goes to the retry that has just come due.
    EXPECT_TRUE(p.h.worker().run_once(p.h.receiver()));
    EXPECT_EQ(p.previews().capture_in_flight, 301u);
    EXPECT_FALSE(p.previews().pending);

    ASSERT_EQ(std::get<PreviewCaptured>(p.serve_next()).window_id, 301u);
    EXPECT_EQ(p.preview_status(), "ready");
    EXPECT_FALSE(retry_wait(p.previews(), sim::now()));
}

// A mark held back while the decision keeps answering something else would
// be retried at once, again and again, each turn a snapshot and a log line.
TEST(PreviewWorker, MovingAwayAndBackDuringACaptureSettles) {
    PreviewHarness p;
    p.h.send(CommandKind::Show);  // 101 is captured
    p.h.send(CommandKind::Next);  // 201 held back
    ASSERT_EQ(p.previews().pending, 201u);
    p.h.send(CommandKind::Prev);  // back on 101, still being captured
    // The answer for 101 is that its capture is already in flight, and that path must drop the
    // mark for 201, as the selection has left it.
    EXPECT_FALSE(p.previews().pending);
    // Far past the interval, when a mark left behind would be due at once.
    sim::advance(500ms);
    EXPECT_FALSE(retry_wait(p.previews(), sim::now()));

    ASSERT_EQ(std::get<PreviewCaptured>(p.serve_next()).window_id, 101u);
    EXPECT_EQ(p.preview_status(), "ready");
    EXPECT_FALSE(retry_wait(p.previews(), sim::now()));
}

TEST(PreviewWorker, ScreenRecordingRevokedMidSessionSettles) {
    PreviewHarness p;
    p.h.send(CommandKind::Show);
    p.serve_next();  // 101 ready
    // Lets the first move start its capture; the second follows within the interval and is held
    // back.
    sim::advance(200ms);
    p.h.send(CommandKind::Next);  // 201 is captured
    p.h.send(CommandKind::Next);  // 301 held back
    ASSERT_EQ(p.previews().pending, 301u);
    sim::set_screen_recording(false);
    p.serve_next();  // 201's result arrives: the decision for 301 finds no permission

    EXPECT_EQ(p.preview_status(), "needsScreenRecordingPermission");
    // The refusal clears the mark as well; kept, it would be due again after each turn, with the
    // same answer.
    EXPECT_FALSE(p.previews().pending);
    sim::advance(500ms);
    EXPECT_FALSE(retry_wait(p.previews(), sim::now()));
    // What was captured before stays shown.
    p.h.send(CommandKind::Prev);
    // Back from Gamma over Beta to Alpha. Cached previews are looked up before the permission, so
    // 101 needs no grant.
    p.h.send(CommandKind::Prev);
    EXPECT_EQ(p.preview_status(), "ready");
}

TEST(PreviewWorker, WithoutScreenRecordingNoCaptureStarts) {
    PreviewHarness p;
    sim::set_screen_recording(false);
    const std::size_t captures = sim::call_count("CGWindowListCreateImage");
    p.h.send(CommandKind::Show);
    p.h.send(CommandKind::Next);
    EXPECT_EQ(p.preview_status(), "needsScreenRecordingPermission");
    EXPECT_FALSE(p.previews().capture_in_flight);
    // No attempt time is recorded either, so a later grant would not find the first capture
    // throttled.
    EXPECT_FALSE(p.previews().last_attempt);
    EXPECT_EQ(sim::call_count("CGWindowListCreateImage"), captures);
}

TEST(PreviewWorker, SettingOffGivesDisabledWithoutCaptures) {
    Options o;
    o.show_preview_popover = false;
    PreviewHarness p(o);
    p.h.send(CommandKind::Show);
    p.h.send(CommandKind::Next);
    for (const json& state : p.h.shell->states()) EXPECT_EQ(state["preview"]["status"], "disabled");
    EXPECT_FALSE(p.previews().last_attempt);
}

TEST(PreviewWorker, WindowWithoutIconGetsItsThumbnailOnce) {
    PreviewHarness p(Options{}, true);  // previews off, real icon captures
    p.h.send(CommandKind::Show);
    // Gamma's window in the top row, Alpha's two in the preview row.
    EXPECT_EQ(p.h.worker().icons_in_flight(), (IconsInFlight{"101", "102", "301"}));
    const json first = p.h.shell->last_state()["rows"];
    // The first snapshot goes out without waiting for icons: Gamma, third in the top row, has none
    // yet.
    EXPECT_TRUE(first[0]["entries"][2]["icon"].is_null());

    // Adds up over the states seen after each capture, so an icon repeated in a later state would
    // push its count past 1.
    std::map<std::string, int> sent_with_icon;
    for (int i = 0; i < 3; ++i) {
        const std::string id = std::get<IconCaptured>(p.serve_next()).id;
        const json state = p.h.shell->last_state();
        for (const auto& row : state["rows"]) {
            for (const auto& e : row["entries"]) {
                if (!e["icon"].is_null()) ++sent_with_icon[e["id"]];
            }
        }
        EXPECT_EQ(sent_with_icon[id], 1) << id;
    }
    EXPECT_TRUE(p.h.worker().icons_in_flight().empty());
    // Later snapshots carry no icon again and start no capture.
    p.h.send(CommandKind::Next);
    const json after = p.h.shell->last_state();
    for (const auto& row : after["rows"]) {
        for (const auto& e : row["entries"]) {
            if (e["id"] == "301" || e["id"] == "101") {
                // A null icon means only that this state brings no picture; the page received it
                // with an earlier one.
                EXPECT_TRUE(e["icon"].is_null()) << e["id"];
            }
        }
    }
    EXPECT_EQ((std::map<std::string, int>{{"101", 1}, {"102", 1}, {"301", 1}}), sent_with_icon);
    // Beta's windows, now in the preview row, are fetched in their turn.
    EXPECT_EQ(p.h.worker().icons_in_flight(), (IconsInFlight{"201", "202"}));
    p.serve_next();
    p.serve_next();
}

}  // namespace
