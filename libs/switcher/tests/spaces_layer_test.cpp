// The Spaces layer over the stand-in's displays and Spaces, and through the
// worker with its whole-Space previews.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform_macos/daemon_spaces.hpp"
#include "previews_fixture.hpp"
#include "switcher/platform_spaces_layer.hpp"

namespace {

using namespace previews_fixture;
using namespace std::chrono_literals;
using switcher::platform::build_spaces_children;
using switcher::platform::space_label;
using switcher_core::entry::Group;
using switcher_core::entry::Leaf;

json display(int id, const std::string& uuid, json frame, json spaces, int current, bool main) {
    return {{"id", id}, {"uuid", uuid}, {"frame", frame}, {"scale", 1}, {"main", main}, {"spaces", spaces},
            {"current", current}};
}

// `current` is fixed at 1, so a caller that passes its own list must keep a Space with id 1 in it,
// as the single-Space scenes below do.
json one_display(json spaces = json::array({{{"id", 1}, {"type", 0}}, {{"id", 2}, {"type", 0}}, {{"id", 3}, {"type", 0}}})) {
    return json::array({display(1, "37D8832A-2D66-02CA-B9F7-8F30A301B230", {0, 0, 1728, 1117}, spaces, 1, true)});
}

std::string desktop(json displays, json apps) {
    return json{{"displays", displays},
                {"apps", apps},
                {"permissions", {{"accessibility", true}, {"screen_recording", true}, {"input_monitoring", "granted"}}}}
        .dump();
}

// n applications named A, B, C, ... with `windows` windows each, all on Space 1.
json apps_on_space_one(int n, int windows) {
    // Window ids are 1000 * (a + 1) + w, so the second window of B is 2002 with the title "B 2".
    // Ids stay distinct while an application has fewer than 1000 windows.
    json apps = json::array();
    for (int a = 0; a < n; ++a) {
        const std::string name(1, static_cast<char>('A' + a));
        json ws = json::array();
        for (int w = 1; w <= windows; ++w) ws.push_back(window(1000 * (a + 1) + w, name + " " + std::to_string(w), 1));
        apps.push_back(app(5000100 + a, "com.example." + name, name, ws));
    }
    return apps;
}

// A daemon cache over the stand-in's desktop with the per-Space windows
// published, as the daemon does while the layer is on.
struct Desktop {
    explicit Desktop(const std::string& scene_text, bool publish_space_windows = true) {
        sim::reset();
        const auto problem = sim::load_scene_json(scene_text);
        // A fatal GoogleTest assertion cannot be used in a constructor, so a scene that fails to
        // load is recorded as a failure and construction goes on.
        if (problem) ADD_FAILURE() << *problem;
        platform = std::make_shared<platform_macos::state::PlatformState>();
        auto snapshot = platform_macos::enumerate::enumerate_inner(*platform);
        auto spaces = platform_macos::daemon::spaces_and_windows_snapshot(platform->space_kind_log, false, {});
        auto [requests, receiver] = platform_macos::daemon::request_channel();
        daemon_requests.emplace(std::move(receiver));
        // The cache gets the list of Spaces at construction. The windows of each Space come only
        // with the publish below, so without it the layer can list Spaces but has nothing to put
        // in them.
        daemon.emplace(requests, platform, snapshot.apps, snapshot.activation_directory(), spaces.spaces);
        if (publish_space_windows) {
            platform_macos::daemon::publish(daemon->locks(), true, snapshot,
                                            platform_macos::daemon::production_sources(platform));
        }
    }

    std::vector<Entry> build(const GroupingConfig& config = {}) const {
        return build_spaces_children(*daemon, config, classifiers);
    }

    // Shared with the cache, so a test can record focus history here after construction and the
    // next `build` takes it into account.
    std::shared_ptr<platform_macos::state::PlatformState> platform;
    // Holds the receiving end of the channel whose sending end went to the cache. Being declared
    // before `daemon`, it is destroyed after it. Both are optional because they are filled in the
    // constructor's body.
    std::optional<platform_macos::daemon::RequestReceiver> daemon_requests;
    std::optional<DaemonCache> daemon;
    ProfileClassifiers classifiers;
};

// The part of a Space entry that the tests compare. `children` holds the ids of the direct
// children only: a bundle id stands for an application group, a number for a bare window.
struct SpaceRow {
    std::string id;
    std::string label;
    std::vector<std::string> children;
    bool operator==(const SpaceRow&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print rows in a failed
// comparison, so it must stay in the same namespace as SpaceRow.
void PrintTo(const SpaceRow& row, std::ostream* out) {
    *out << row.id << " \"" << row.label << "\" [";
    for (const auto& c : row.children) *out << c << " ";
    *out << "]";
}

// Flattens the built entries for comparison and on the way checks what holds for every Space
// entry: it is a group, carries no icon, and has `is_space` as its only kind flag.
std::vector<SpaceRow> rows_of(const std::vector<Entry>& spaces) {
    std::vector<SpaceRow> out;
    for (const Entry& e : spaces) {
        const Group* g = e.as_group();
        EXPECT_NE(g, nullptr) << e.id();
        // The function returns a value, so a fatal assertion is not possible here. The entry is
        // skipped instead, which avoids the null pointer and leaves the result one row short.
        if (g == nullptr) continue;
        EXPECT_TRUE(g->is_space);
        EXPECT_FALSE(g->is_mode_group || g->is_space_group || g->is_pinned || g->is_minimized_group ||
                     g->is_other_group || g->expand_on_demand);
        EXPECT_TRUE(g->icon.is_none() && g->app_icon.is_none());
        SpaceRow row{g->id, g->label, {}};
        for (const Entry& c : g->children) row.children.push_back(c.id());
        out.push_back(std::move(row));
    }
    return out;
}

struct LayerCase {
    std::string name;
    std::string scene;
    std::vector<SpaceRow> rows;
};

TEST(SpacesLayer, OneEntryPerListedSpaceWithItsSummary) {
    // Alpha has both windows on Space 1 and becomes a group there, "Alpha (2)". Beta has one
    // window on each of Spaces 1 and 2, so each Space shows that window bare, under its own title
    // and id.
    const json alpha_beta_gamma = json::array({
        app(5000001, "com.example.alpha", "Alpha", json::array({window(101, "Alpha one", 1), window(102, "Alpha two", 1)})),
        app(5000002, "com.example.beta", "Beta", json::array({window(201, "Beta one", 1), window(202, "Beta two", 2)})),
        app(5000003, "com.example.gamma", "Gamma", json::array({window(301, "Gamma one", 2)})),
    });
    // Display 1: a user Space, a full-screen Space and a system Space; display 2: one user Space.
    const json two_displays = json::array({
        display(1, "37D8832A-2D66-02CA-B9F7-8F30A301B230", {0, 0, 1728, 1117},
                json::array({{{"id", 1}, {"type", 0}}, {{"id", 4}, {"type", 4}}, {{"id", 5}, {"type", 2}}}), 1, true),
        display(2, "9F1C5E44-61B2-4C7A-8E0B-2A3D7F6C1B90", {1728, 0, 2560, 1440},
                json::array({{{"id", 10}, {"type", 0}}}), 10, false),
    });
    // Space 5 has no row in the expected result because of its type, not because it has no
    // windows: Space 3 of the first case has none either and is still listed as "Empty". Both
    // windows of Beta are on Space 10, so they form a group there.
    const json spread = json::array({
        app(5000001, "com.example.alpha", "Alpha", json::array({window(101, "Alpha one", 1)})),
        app(5000004, "com.example.code", "Code", json::array({window(401, "main.cpp", 4)})),
        app(5000002, "com.example.beta", "Beta", json::array({window(201, "Beta one", 10), window(202, "Beta two", 10)})),
    });

    // A label names the first three entries and counts the rest, while the children stay complete.
    // The count is of entries, not windows: five applications of two windows end in "+2" for D and
    // E, although those hold four windows.
    const std::vector<LayerCase> cases = {
        {"one display",
         desktop(one_display(), alpha_beta_gamma),
         {{"space::1", "Alpha (2), Beta one", {"com.example.alpha", "201"}},
          {"space::2", "Beta two, Gamma one", {"202", "301"}},
          {"space::3", "Empty", {}}}},
        {"two displays, a full-screen Space and a system Space",
         desktop(two_displays, spread),
         {{"space::1", "Alpha one", {"101"}},
          {"space::4", "main.cpp", {"401"}},
          {"space::10", "Beta (2)", {"com.example.beta"}}}},
        {"four entries",
         desktop(one_display(json::array({{{"id", 1}, {"type", 0}}})), apps_on_space_one(4, 1)),
         {{"space::1", "A 1, B 1, C 1, +1", {"1001", "2001", "3001", "4001"}}}},
        {"five applications of two windows",
         desktop(one_display(json::array({{{"id", 1}, {"type", 0}}})), apps_on_space_one(5, 2)),
         {{"space::1",
           "A (2), B (2), C (2), +2",
           {"com.example.A", "com.example.B", "com.example.C", "com.example.D", "com.example.E"}}}},
    };
    for (const LayerCase& c : cases) {
        SCOPED_TRACE(c.name);
        Desktop d(c.scene);
        EXPECT_EQ(rows_of(d.build()), c.rows);
    }
}

TEST(SpacesLayer, BeforeThePerSpaceWindowsArePublishedEverySpaceIsEmpty) {
    // `false` skips the publish, so the Spaces known from construction are listed with no windows,
    // although the scene has applications.
    Desktop d(desktop(one_display(), three_apps()), false);
    EXPECT_EQ(rows_of(d.build()), (std::vector<SpaceRow>{{"space::1", "Empty", {}},
                                                         {"space::2", "Empty", {}},
                                                         {"space::3", "Empty", {}}}));
}

TEST(SpacesLayer, WindowsOfASpaceFollowFocusRecency) {
    Desktop d(desktop(one_display(), three_apps()));
    // Window 102 is recorded last and is therefore the most recent, so it must come before 101,
    // the reverse of their id order.
    platform_macos::enumerate::record_last_window_for_app(d.platform->histories, "com.example.alpha", "101");
    platform_macos::enumerate::record_last_window_for_app(d.platform->histories, "com.example.alpha", "102");
    const auto spaces = d.build();
    // Fatal, because `front()` on an empty vector is undefined.
    ASSERT_FALSE(spaces.empty());
    const Entry& alpha = spaces.front().children().front();
    ASSERT_EQ(alpha.id(), "com.example.alpha");
    std::vector<std::string> ids;
    for (const Entry& w : alpha.children()) ids.push_back(w.id());
    EXPECT_EQ(ids, (std::vector<std::string>{"102", "101"}));
}

// Labels from the entries as the builder makes them: a chain of single-child
// groups stands for its innermost entry.
TEST(SpacesLayer, Labels) {
    auto leaf = [](const std::string& label) { return Entry(Leaf(label, label, {})); };
    auto group = [](const std::string& label, std::vector<Entry> children) {
        return Entry(Group(label, label, {}, std::move(children)));
    };
    struct Case {
        std::string name;
        std::vector<Entry> entries;
        std::string label;
    };
    // A lone entry is followed down while it has exactly one child. "Chrome" leads to "Work",
    // which has two children, so the label is "Work (2)"; with one window in "Work" it goes on to
    // "Docs". An empty group has nothing to go down to and keeps its own label without a count.
    // Next to other entries a group is not followed: "Code" with one window stays "Code", neither
    // "x" nor "Code (1)".
    const std::vector<Case> cases = {
        {"nothing", {}, "Empty"},
        {"one window", {leaf("Inbox")}, "Inbox"},
        {"one application of three windows", {group("Mail", {leaf("a"), leaf("b"), leaf("c")})}, "Mail (3)"},
        {"a profile group of two windows under a lone application",
         {group("Chrome", {group("Work", {leaf("a"), leaf("b")})})},
         "Work (2)"},
        {"a chain down to one window", {group("Chrome", {group("Work", {leaf("Docs")})})}, "Docs"},
        {"an empty group alone", {group("Other", {})}, "Other"},
        {"two entries", {leaf("Inbox"), group("Notes", {leaf("a"), leaf("b")})}, "Inbox, Notes (2)"},
        {"a one-window group among others keeps its bare label", {group("Code", {leaf("x")}), leaf("Inbox")},
         "Code, Inbox"},
        {"three", {leaf("A"), leaf("B"), leaf("C")}, "A, B, C"},
        {"four", {leaf("A"), leaf("B"), leaf("C"), leaf("D")}, "A, B, C, +1"},
        {"five groups",
         {group("A", {leaf("1"), leaf("2")}), group("B", {leaf("1"), leaf("2")}), group("C", {leaf("1"), leaf("2")}),
          group("D", {leaf("1"), leaf("2")}), group("E", {leaf("1"), leaf("2")})},
         "A (2), B (2), C (2), +2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(space_label(c.entries), c.label);
    }
}

// ---- Through the worker.

class LayerWorker : public PreviewHarness {
public:
    // `options` is static because it is called to build the argument of the base class, before
    // this object exists.
    LayerWorker() : PreviewHarness(options()) {
        // Runs after the base constructor, which provides the daemon and platform used here.
        // Without the publish the Spaces would be listed but empty, as in the test above.
        platform_macos::daemon::publish(h.daemon->locks(), true, platform_macos::enumerate::enumerate_inner(*h.platform),
                                        platform_macos::daemon::production_sources(h.platform));
        // The worker reaches the layer through this service, so the real builder is put in place
        // before a test sends its first command.
        h.context->services.build_spaces_children = build_spaces_children;
    }

    static Options options() {
        Options o = preview_on();
        o.enable_spaces_layer = true;
        // Alpha's windows are split over two Spaces, so it is one group under "Windows" but a
        // single bare window in each Space. Space 2 holds windows of two applications, and no
        // window is on Space 3.
        o.apps = json::array({
            app(5000001, "com.example.alpha", "Alpha",
                json::array({window(101, "Alpha one", 1), window(102, "Alpha two", 2)})),
            app(5000002, "com.example.beta", "Beta", json::array({window(201, "Beta one", 2)})),
        });
        o.used = {"com.example.beta", "com.example.alpha"};
        return o;
    }
};

TEST(SpacesLayerWorker, SpacesModeListsEachSpaceWithTheSameWindowIds) {
    LayerWorker p;
    p.h.send(CommandKind::Show);
    p.serve_next();  // Alpha's first window, previewed under "Windows"
    // Collapse leaves the window list for the row of modes, and Next moves from "Windows" to the
    // Spaces mode. The Spaces then fill row 1 of the state.
    p.h.send(CommandKind::Collapse);
    p.h.send(CommandKind::Next);
    const json state = p.h.shell->last_state();
    EXPECT_EQ(p.h.row_ids(1), (std::vector<std::string>{"space::1", "space::2", "space::3"}));
    std::vector<std::string> labels;
    for (const auto& e : state["rows"][1]["entries"]) {
        labels.push_back(e["label"]);
        EXPECT_TRUE(e["isSpace"]);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Alpha one", "Alpha two, Beta one", "Empty"}));

    // Window 102 under its Space is the entry it is under "Windows".
    const SwitcherState& session = *p.h.worker().session();
    const Entry& space2 = session.root()[1].children()[1];
    ASSERT_EQ(space2.id(), "space::2");
    std::vector<std::string> ids;
    for (const Entry& e : space2.children()) ids.push_back(e.id());
    EXPECT_EQ(ids, (std::vector<std::string>{"102", "201"}));
    const Entry& alpha = session.root()[0].children()[0];
    ASSERT_EQ(alpha.id(), "com.example.alpha");
    // Alpha's second window under "Windows" and the first child of Space 2 are both window 102. Id
    // and label must agree in the two places.
    EXPECT_EQ(alpha.children()[1].id(), space2.children()[0].id());
    EXPECT_EQ(alpha.children()[1].label(), space2.children()[0].label());
}

TEST(SpacesLayerWorker, SelectedSpaceShowsItsMiniature) {
    LayerWorker p;
    p.h.send(CommandKind::Show);
    p.serve_next();
    // Puts time between the window preview just served and the selection of Space 1, whose capture
    // is expected to start at once. Space 2 is selected with no time in between and has to wait.
    sim::advance(200ms);
    p.h.send(CommandKind::Collapse);
    p.h.send(CommandKind::Next);
    p.h.send(CommandKind::Expand);  // the first Space selected
    p.h.send(CommandKind::Next);    // Space 2: windows 102 and 201
    EXPECT_EQ(p.h.selected_id(), "space::2");
    // Space 1 was selected a moment ago: its miniature started, this one is held back.
    EXPECT_EQ(p.previews().space_capture_in_flight, "space::1");
    EXPECT_EQ(p.previews().pending_space, "space::2");

    // `std::get` throws if the served message is of another kind, so this also checks that a
    // Space's miniature was finished rather than a window's preview.
    EXPECT_EQ(std::get<SpacePreviewReady>(p.serve_next()).space_id, "space::1");
    sim::advance(200ms);
    // No command is sent here: once the time has passed, one turn of the worker moves the pending
    // Space 2 into flight.
    EXPECT_TRUE(p.h.worker().run_once(p.h.receiver()));
    EXPECT_EQ(p.previews().space_capture_in_flight, "space::2");
    EXPECT_EQ(std::get<SpacePreviewReady>(p.serve_next()).space_id, "space::2");

    const json preview = p.h.shell->last_state()["preview"];
    ASSERT_EQ(preview["status"], "spaceReady");
    std::vector<std::uint32_t> tiles;
    for (const auto& t : preview["tiles"]) {
        tiles.push_back(t["windowId"]);
        EXPECT_TRUE(t["dataUri"].get<std::string>().starts_with("data:image/png;base64,"));
    }
    // Sorted because the test fixes which windows have a tile, not the order of the tiles.
    std::sort(tiles.begin(), tiles.end());
    EXPECT_EQ(tiles, (std::vector<std::uint32_t>{102, 201}));

    // The empty Space needs no capture.
    p.h.send(CommandKind::Next);
    // The whole preview is compared straight after the command, with no message served in between:
    // an empty Space is ready at once with an empty list of tiles.
    EXPECT_EQ(p.h.shell->last_state()["preview"], json({{"status", "spaceReady"}, {"tiles", json::array()}}));
}

TEST(SpacesLayerWorker, SpaceMiniatureWithoutScreenRecording) {
    LayerWorker p;
    p.h.send(CommandKind::Show);
    p.serve_next();
    // Withdrawn only after the first window preview has been served, so the session opens as in
    // the other tests and only the Space's miniature meets the missing permission.
    sim::set_screen_recording(false);
    p.h.send(CommandKind::Collapse);
    p.h.send(CommandKind::Next);
    p.h.send(CommandKind::Expand);
    EXPECT_EQ(p.preview_status(), "needsScreenRecordingPermission");
    // Nothing may be in flight or held back either. The status is the final answer for this
    // selection, not a stage before a capture.
    EXPECT_FALSE(p.previews().space_capture_in_flight);
    EXPECT_FALSE(p.previews().pending_space);
}

}  // namespace
