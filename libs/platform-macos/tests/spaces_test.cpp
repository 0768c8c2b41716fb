/*
 * Loads small JSON scenes into the simulated Mac and checks what the Space and window listing
 * makes of them. The usual entry is spaces_and_windows_snapshot: it lists the Spaces and, when its
 * second argument is true, also queries their windows, filters them by level and size, matches
 * them to accessibility elements and groups them by application. summary() flattens that map into
 * strings so whole results can be compared. The scene is state shared by the process, so load()
 * must precede the queries. Cases that depend on once-per-process logging or function lookup move
 * to another process through in_fresh_process() or in_child().
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "macos_sim/control.hpp"
#include "platform_macos/cgs_spaces.hpp"
#include "platform_macos/daemon_spaces.hpp"
#include "sim_support.hpp"

namespace platform_macos::cgs {
namespace {

using daemon::spaces_and_windows_snapshot;
using switcher_core::image_ref::ImageRef;
using test::in_child;
using test::in_fresh_process;
using test::scan_sources;
using test::stderr_lines;

// One display: a user Space with the program's focus, a second user Space
// and a full-screen Space.
constexpr const char* kOneDisplay = R"({
  "displays": [{"id": 1, "uuid": "UUID-MAIN", "identifier": "Main", "main": true,
                "spaces": [{"id": 11}, {"id": 12}, {"id": 13, "type": 4}], "current": 11}],
  "apps": [
    {"pid": 501, "bundle_id": "com.example.editor", "name": "Editor",
     "executable": "/Applications/Editor.app/Contents/MacOS/Editor", "bundle_path": "/Applications/Editor.app",
     "windows": [
       {"number": 1001, "title": "main.cpp", "spaces": [11], "bounds": [0, 0, 1000, 700]},
       {"number": 1002, "title": "notes.txt", "spaces": [12], "bounds": [10, 10, 800, 600], "minimized": true},
       {"number": 1003, "title": "Find", "spaces": [12], "bounds": [10, 10, 100, 400]},
       {"number": 1004, "title": "Palette", "spaces": [12], "level": 3, "bounds": [0, 0, 300, 300]},
       {"number": 1005, "title": " ", "ws_name": "", "ws_title": null, "spaces": [12], "bounds": [0, 0, 400, 300]},
       {"number": 1006, "title": "Shared", "spaces": [11, 12], "bounds": [5, 5, 640, 480]}
     ]},
    {"pid": 502, "bundle_id": "com.example.player", "name": "Player",
     "windows": [{"number": 2001, "title": "Movie", "spaces": [13], "bounds": [0, 0, 1728, 1117]}]},
    {"pid": 503, "name": "tool",
     "windows": [{"number": 3001, "title": "Inspector", "spaces": [11], "subrole": "AXFloatingWindow",
                  "bounds": [0, 0, 300, 300]}]},
    {"pid": 504, "bundle_id": "com.example.ghost", "name": "Ghost",
     "windows": [{"number": 4001, "title": "Hidden", "ax": false, "spaces": [12], "bounds": [0, 0, 500, 500]}]},
    {"pid": 505, "bundle_id": "com.example.term", "name": "Terminal",
     "executable": "/Applications/Terminal.app/Contents/MacOS/Terminal",
     "windows": [{"number": 5001, "title": "zsh", "spaces": [11], "bounds": [0, 0, 700, 400]}]},
    {"pid": 506, "bundle_id": "com.example.term", "name": "Terminal Helper",
     "windows": [{"number": 6001, "title": "bash", "spaces": [11], "bounds": [0, 0, 700, 400]}]},
    {"pid": 507, "name": "No bundle",
     "windows": [{"number": 7001, "title": "Untitled", "spaces": [13], "bounds": [0, 0, 600, 400]}]}
  ]
})";

// Three displays: the main one, a second one with its own identifier (and a
// full-screen Space), and a third that reports no identifier.
constexpr const char* kThreeDisplays = R"({
  "displays": [
    {"id": 1, "uuid": "UUID-A", "main": true, "spaces": [{"id": 21}, {"id": 22}], "current": 22},
    {"id": 2, "uuid": "UUID-B", "identifier": "Dell", "spaces": [{"id": 31}, {"id": 32, "type": 4}], "current": 31},
    {"id": 3, "uuid": "UUID-C", "identifier": null, "spaces": [{"id": 41, "type": 3}]}
  ],
  "apps": [
    {"pid": 601, "bundle_id": "com.example.mail", "name": "Mail",
     "windows": [
       {"number": 8001, "title": "Inbox", "spaces": [21], "bounds": [0, 0, 900, 700]},
       {"number": 8002, "title": "Draft", "spaces": [31], "bounds": [2000, 0, 600, 500]},
       {"number": 8003, "title": "Viewer", "spaces": [41], "bounds": [4000, 0, 600, 500]},
       {"number": 8004, "title": "Full", "spaces": [32], "bounds": [1728, 0, 1920, 1080]}
     ]}
  ]
})";

// The main display has no UUID: the other display's Spaces alone are listed.
constexpr const char* kMainWithoutUuid = R"({
  "displays": [
    {"id": 1, "main": true, "spaces": [{"id": 51}]},
    {"id": 2, "uuid": "UUID-S", "identifier": "Side", "spaces": [{"id": 61}, {"id": 62}], "current": 62}
  ],
  "apps": []
})";

// Replaces the whole simulated state, so anything a test changes by hand has to be set after this
// call. A failed assertion returns from this function only, not from the calling test. Being void,
// it can hold an ASSERT even when called from a lambda that returns bool.
void load(const char* scene) {
    sim::reset();
    auto problem = sim::load_scene_json(scene);
    ASSERT_FALSE(problem.has_value()) << *problem;
}

SpaceInfo info(std::string display, SpaceKind kind, std::uint64_t id, bool current) {
    return SpaceInfo{std::move(display), kind, id, current};
}

// "app id (display name, executable) [wid:title, wid:title*]" per application;
// a star marks a minimized window.
std::map<std::uint64_t, std::vector<std::string>> summary(const SpaceWindowsMap& map) {
    std::map<std::uint64_t, std::vector<std::string>> out;
    for (const auto& [space, apps] : map) {
        // Creates the entry before looking at the applications, so a Space whose list is empty
        // still shows up in the summary.
        auto& lines = out[space];
        for (const auto& app : apps) {
            // A dash stands for an absent executable name, as for Player, whose scene entry gives
            // no executable path.
            std::string line = app.id + " (" + app.display_name + ", " + app.executable_name.value_or("-") + ") [";
            for (std::size_t i = 0; i < app.windows.size(); ++i) {
                const auto& w = app.windows[i];
                if (i) line += ", ";
                line += w.id + ":" + w.title + (w.minimized ? "*" : "");
            }
            lines.push_back(line + "]");
        }
    }
    return out;
}

using Summary = std::map<std::uint64_t, std::vector<std::string>>;

TEST(SpacesSnapshot, ListsEverySpaceWithItsDisplayKindAndCurrentFlag) {
    SpaceKindLog kind_log{"space kind log"};
    struct Case {
        const char* name;
        const char* scene;
        std::vector<SpaceInfo> expected;
    };
    const std::vector<Case> cases = {
        {"one display", kOneDisplay,
         {info("Main", SpaceKind::user(), 11, true), info("Main", SpaceKind::user(), 12, false),
          info("Main", SpaceKind::fullscreen(), 13, false)}},
        // The secondary display's current Space is not marked; a display
        // without identifier takes the main display's UUID.
        {"three displays", kThreeDisplays,
         {info("UUID-A", SpaceKind::user(), 21, false), info("UUID-A", SpaceKind::user(), 22, true),
          info("Dell", SpaceKind::user(), 31, false), info("Dell", SpaceKind::fullscreen(), 32, false),
          info("UUID-A", SpaceKind::unknown(3), 41, false)}},
        {"main display without UUID", kMainWithoutUuid,
         {info("Side", SpaceKind::user(), 61, false), info("Side", SpaceKind::user(), 62, false)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.scene);
        // With false as second argument the Spaces are still listed in full, but no windows are
        // gathered and the map stays empty.
        auto snapshot = spaces_and_windows_snapshot(kind_log, false, {}, scan_sources());
        EXPECT_EQ(snapshot.spaces, c.expected);
        EXPECT_TRUE(snapshot.space_windows.empty());
    }
}

TEST(SpacesSnapshot, ListsTheWindowsOfEverySpace) {
    SpaceKindLog kind_log{"space kind log"};
    struct Case {
        const char* name;
        const char* scene;
        Summary expected;
    };
    // In the first scene window 1003 is exactly 100 wide and 1004 sits at level 3, so both fall to
    // the filter. Window 4001 passes it but has no accessibility element, so Ghost gets no entry.
    // Window 1006 is on two Spaces and is listed under both. The entry shared by pids 505 and 506
    // keeps the name of the first, "Terminal". An application without a bundle id is identified by
    // its pid, as in "pid:507".
    const std::vector<Case> cases = {
        {"one display", kOneDisplay,
         {
             // The floating inspector is rejected; two processes of one bundle share an entry.
             {11,
              {"com.example.editor (Editor, Editor) [1001:main.cpp, 1006:Shared]",
               "com.example.term (Terminal, Terminal) [5001:zsh, 6001:bash]"}},
             // Too narrow and non-zero-level windows are dropped; a blank title takes the app's name.
             {12, {"com.example.editor (Editor, Editor) [1002:notes.txt*, 1005:Editor, 1006:Shared]"}},
             {13, {"com.example.player (Player, -) [2001:Movie]", "pid:507 (No bundle, -) [7001:Untitled]"}},
         }},
        {"three displays", kThreeDisplays,
         {
             {21, {"com.example.mail (Mail, -) [8001:Inbox]"}},
             {22, {}},
             {31, {"com.example.mail (Mail, -) [8002:Draft]"}},
             {32, {"com.example.mail (Mail, -) [8004:Full]"}},
             {41, {"com.example.mail (Mail, -) [8003:Viewer]"}},
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.scene);
        auto snapshot = spaces_and_windows_snapshot(kind_log, true, {}, scan_sources());
        auto got = summary(snapshot.space_windows);
        // Spaces without any kept window are absent from the map.
        if (c.scene == kThreeDisplays) {
            // Checked before the next line, because indexing the map creates the missing key.
            EXPECT_EQ(got.count(22), 0u);
            // Adds the empty list that the table shows for Space 22, so that the whole maps can be
            // compared below.
            got[22];
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST(SpacesSnapshot, WindowsCarryTheirSpaceBoundsAndHint) {
    SpaceKindLog kind_log{"space kind log"};
    load(kOneDisplay);
    auto sources = scan_sources();
    // The hint is asked for by pid, not by application. Pids 505 and 506 share one bundle id and
    // one entry, yet only the window of 505 may receive "Profile 1".
    sources.launch_profile_hint = [](pid_t pid) -> std::optional<switcher_core::raw::LaunchProfileHint> {
        if (pid != 505) return std::nullopt;
        return switcher_core::raw::LaunchProfileHint{"Profile 1", std::nullopt, std::nullopt};
    };
    // The icon is chosen by application id, so it belongs to the shared entry as a whole.
    sources.app_icon = [](sys::NSRunningApplicationRef, const std::string& id, const std::string&) {
        return id == "com.example.term" ? ImageRef::path("/icons/term.png") : ImageRef();
    };
    auto map = spaces_and_windows_snapshot(kind_log, true, {}, sources).space_windows;
    // Stops the test here if the terminal entry is missing, since index 1 is read next; index 0 is
    // the editor.
    ASSERT_EQ(map[11].size(), 2u);
    const auto& term = map[11][1];
    EXPECT_EQ(term.icon, ImageRef::path("/icons/term.png"));
    ASSERT_EQ(term.windows.size(), 2u);
    EXPECT_EQ(term.windows[0].space_id, 11u);
    EXPECT_EQ(term.windows[0].bounds, (Rect{0, 0, 700, 400}));
    EXPECT_EQ(term.windows[0].launch_profile_hint->profile_directory, "Profile 1");
    EXPECT_FALSE(term.windows[1].launch_profile_hint.has_value());  // the second process has no hint
    // The icon is set on the application alone; the windows under it keep none.
    EXPECT_TRUE(term.windows[0].icon.is_none());
    // Index 2 because 1003 and 1004 were filtered out, which leaves 1002, 1005 and 1006 on Space
    // 12.
    const auto& shared_on_12 = map[12][0].windows[2];
    EXPECT_EQ(shared_on_12.id, "1006");
    // A window on several Spaces is listed once per Space, and each listing carries the Space it
    // stands under: 12 here, although 1006 is on 11 as well.
    EXPECT_EQ(shared_on_12.space_id, 12u);
}

TEST(SpacesSnapshot, TitlesComeFromKnownTitlesThenAccessibilityThenWindowServer) {
    SpaceKindLog kind_log{"space kind log"};
    load(R"({
      "displays": [{"id": 1, "uuid": "U", "main": true, "spaces": [{"id": 1}, {"id": 2}]}],
      "apps": [{"pid": 700, "bundle_id": "com.example.t", "name": "T", "windows": [
        {"number": 9001, "title": "ax one", "ws_name": "name one", "ws_title": "server one", "spaces": [2]},
        {"number": 9002, "title": "", "ws_name": "name two", "ws_title": "server two", "spaces": [2]},
        {"number": 9003, "title": "", "ws_name": " ", "ws_title": "server three", "spaces": [2]},
        {"number": 9004, "title": "", "ws_name": "", "ws_title": "  ", "spaces": [2]}
      ]}]
    })");
    // A blank title at one source passes the question on to the next. The known title wins for
    // 9001 even though accessibility has "ax one". For 9002 the known title is two blanks and the
    // accessibility title is empty, so ws_name answers. For 9003 ws_name is blank too, so ws_title
    // answers. Nothing is left for 9004, which ends up as "T".
    const KnownTitles known = {{"9001", "known one"}, {"9002", "  "}};
    // Takes a new snapshot on each call, so the second call sees the changed Screen Recording
    // permission while scene and known titles stay the same.
    auto titles = [&] {
        std::vector<std::string> out;
        auto map = spaces_and_windows_snapshot(kind_log, true, known, scan_sources()).space_windows;
        // at(0) throws if Space 2 has no application, so a lost entry shows up as a failed test
        // and not as an invalid read.
        for (const auto& w : map[2].at(0).windows) out.push_back(w.title);
        return out;
    };
    // A blank window-server title is kept as blank and then replaced by the app name.
    EXPECT_EQ(titles(), (std::vector<std::string>{"known one", "name two", "server three", "T"}));
    // Without Screen Recording the window server gives no names.
    sim::set_screen_recording(false);
    // Only 9002 changes: its ws_name is no longer available, so the title falls through to
    // ws_title. The other three never depended on ws_name.
    EXPECT_EQ(titles(), (std::vector<std::string>{"known one", "server two", "server three", "T"}));
}

TEST(SpacesSnapshot, ProgramsOwnWindowsNeverAppear) {
    SpaceKindLog kind_log{"space kind log"};
    load(kOneDisplay);
    // 900x600 is well above the size limit, so the size filter cannot be the reason why this
    // window is missing from the result.
    sys::CGRect bounds{{0, 0}, {900, 600}};
    sim::WindowSpec own;
    own.title = u"Korvel Settings";
    own.bounds = bounds;
    own.spaces = {11};
    // Opened after load(), whose reset would discard it. A window number of 0 means that no window
    // was opened, and the test would then prove nothing.
    ASSERT_NE(sim::open_window(sim::self_pid(), own), 0u);
    auto map = spaces_and_windows_snapshot(kind_log, true, {}, scan_sources()).space_windows;
    for (const auto& app : map[11]) EXPECT_NE(app.id, "app.korvel.Korvel");
    // The editor and the terminal are still there, so leaving out the program's own window has not
    // cost Space 11 its other entries.
    EXPECT_EQ(map[11].size(), 2u);
}

TEST(SpacesSnapshot, WithoutAccessibilityBackingSpacesArePresentButEmpty) {
    SpaceKindLog kind_log{"space kind log"};
    load(kOneDisplay);
    // Default sources have no window_elements function, so no window can be matched to an
    // accessibility element.
    auto map = spaces_and_windows_snapshot(kind_log, true, {}, enumerate::SpaceListingSources{}).space_windows;
    // Passing the level and size filter is enough for a Space to get its key; accessibility
    // backing is needed only for entries under it. Each of the three Spaces has such a window,
    // unlike Space 22 in the three-display scene, which has no windows and no key.
    ASSERT_EQ(map.size(), 3u);
    for (const auto& [space, apps] : map) EXPECT_TRUE(apps.empty()) << space;
}

TEST(SpacesWindowsInner, ASpaceGivenTwiceAppearsOnce) {
    load(kOneDisplay);
    const auto cid = main_connection_id();
    // The id is dereferenced below, so the test must end here without a connection.
    ASSERT_TRUE(cid);
    // Space 13 is asked for twice, around 12. Handling the second mention again would double the
    // windows listed under it.
    auto map = enumerate::windows_for_spaces_inner(*cid, {13, 12, 13}, {}, scan_sources());
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(summary(map)[13], (std::vector<std::string>{"com.example.player (Player, -) [2001:Movie]",
                                                           "pid:507 (No bundle, -) [7001:Untitled]"}));
}

TEST(SpacesQueries, WindowIdsQueryAndNames) {
    load(kOneDisplay);
    const auto cid = main_connection_id();
    ASSERT_TRUE(cid);
    EXPECT_EQ(window_ids_for_spaces(*cid, {13}), (std::vector<std::uint32_t>{2001, 7001}));
    EXPECT_TRUE(window_ids_for_spaces(*cid, {}).empty());
    // Answers follow the order of the request, and an unknown id is skipped without a gap.
    // Positions therefore do not line up with the request once one is missing: 1001 is asked for
    // third and comes back second. Match by window_id instead.
    auto described = query_windows(*cid, {1004, 424242, 1001});
    ASSERT_EQ(described.size(), 2u);  // the unknown window is not described
    // The palette is described although its level is 3: this query returns raw facts, and the
    // level and size filter is a later step.
    EXPECT_EQ(described[0], (WindowServerWindow{"Palette", {0, 0, 300, 300}, 1004, 501, 3}));
    EXPECT_EQ(described[1].window_id, 1001u);
    EXPECT_TRUE(query_windows(*cid, {}).empty());
    auto ids = all_space_ids_and_current(*cid);
    EXPECT_EQ(ids.space_ids, (std::vector<std::uint64_t>{11, 12, 13}));
    EXPECT_EQ(ids.current, 11u);
    // Blank names are left out.
    EXPECT_EQ(window_names_by_id({1001, 1005, 2001}),
              (std::map<std::uint32_t, std::string>{{1001, "main.cpp"}, {2001, "Movie"}}));
    EXPECT_TRUE(window_names_by_id({}).empty());
}

// The window server answers 0 when it has no current Space for the display;
// no Space has that id, so there is no current Space rather than Space 0.
TEST(SpacesQueries, ACurrentSpaceAnswerOfZeroMeansNone) {
    SpaceKindLog kind_log{"space kind log"};
    load(kOneDisplay);
    const auto cid = main_connection_id();
    ASSERT_TRUE(cid);
    // Makes the current-Space call answer 0 while the list of Spaces still works.
    sim::set_null_result("CGSManagedDisplayGetCurrentSpace", true);
    auto ids = all_space_ids_and_current(*cid);
    EXPECT_EQ(ids.space_ids, (std::vector<std::uint64_t>{11, 12, 13}));
    EXPECT_EQ(ids.current, std::nullopt);
    // The snapshot must agree with the query above: the Spaces are listed, and none is marked as
    // current.
    for (const auto& s : spaces_and_windows_snapshot(kind_log, false, {}).spaces) EXPECT_FALSE(s.is_current) << s.id;
}

TEST(SpacesLogLines, AreWrittenExactly) {
    SpaceKindLog kind_log{"space kind log"};
    // Earlier tests in the same process may already have used up the once-only lines for raw types
    // 0 and 4. The caller returns here after checking the copy's exit status; only the copy goes
    // on.
    if (!in_fresh_process()) return;
    // Spaces 7 and 8 share the default type 0, and 9 and 10 share type 4, so four Spaces must give
    // only two type lines. The windows on Space 8 cover the possible ends: accepted, too narrow,
    // wrong level, wrong subrole, blank title and no accessibility element.
    load(R"({
      "displays": [{"id": 1, "uuid": "U", "main": true,
                    "spaces": [{"id": 7}, {"id": 8}, {"id": 9, "type": 4}, {"id": 10, "type": 4}]}],
      "apps": [
        {"pid": 800, "bundle_id": "com.example.a", "name": "A", "windows": [
          {"number": 301, "title": "One", "spaces": [8], "bounds": [0, 0, 800, 600]},
          {"number": 302, "title": "Narrow", "spaces": [8], "bounds": [0, 0, 100, 600]},
          {"number": 303, "title": "Panel", "spaces": [8], "level": 8, "bounds": [0, 0, 400, 300.5]},
          {"number": 304, "title": "Sheet", "spaces": [8], "subrole": "AXSystemDialog", "bounds": [0, 0, 400, 300]},
          {"number": 305, "title": "", "ws_name": "", "ws_title": null, "spaces": [8], "bounds": [0, 0, 400, 300]}
        ]},
        {"pid": 801, "bundle_id": "com.example.b", "name": "B", "windows": [
          {"number": 401, "title": "Ghost", "spaces": [8], "ax": false, "bounds": [0, 0, 500, 500]}
        ]}
      ]
    })");
    auto lines = stderr_lines([&] { spaces_and_windows_snapshot(kind_log, true, {}, scan_sources()); });
    // The order shows the stages: type lines, queries and filter Space by Space, one name lookup,
    // one scan per process, then the verdicts. Query entries read (window, pid, level, width,
    // height). Of six windows 302 and 303 are dropped, leaving 301, 304, 305 and 401; 305 has no
    // name, hence 3 of 4 resolved. For pid 800 the three candidates split into two accepted and
    // one wrong subrole; for 801 the single candidate has no accessibility element.
    const std::vector<std::string> expected = {
        "korvel[cgs-space-kind]: CGSSpaceGetType(space_id=7) -> 0 (first time this raw value has been seen)",
        "korvel[cgs-space-kind]: CGSSpaceGetType(space_id=9) -> 4 (first time this raw value has been seen)",
        "korvel[spaces-windows]: space_id=7 window_ids_for_spaces -> 0 wids: []",
        "korvel[spaces-windows]: space_id=8 window_ids_for_spaces -> 6 wids: [301, 302, 303, 304, 305, 401]",
        "korvel[spaces-windows]: space_id=8 query_windows -> 6 entries: [(301, 800, 0, 800.0, 600.0), "
        "(302, 800, 0, 100.0, 600.0), (303, 800, 8, 400.0, 300.5), (304, 800, 0, 400.0, 300.0), "
        "(305, 800, 0, 400.0, 300.0), (401, 801, 0, 500.0, 500.0)]",
        "korvel[spaces-windows]: space_id=8 after level/size filter: 4 kept, 2 dropped: "
        "[(302, 0, 100.0, 600.0), (303, 8, 400.0, 300.5)]",
        "korvel[spaces-windows]: space_id=9 window_ids_for_spaces -> 0 wids: []",
        "korvel[spaces-windows]: space_id=10 window_ids_for_spaces -> 0 wids: []",
        "korvel[spaces-windows]: kCGWindowName fallback -- 4 candidate wid(s) across every pid, 3 resolved",
        "korvel[spaces-windows]: pid=800 consolidated scan across 1 space(s), targets=3 batch_scan_found=3",
        "korvel[spaces-windows]: pid=801 consolidated scan across 1 space(s), targets=1 batch_scan_found=0",
        "korvel[spaces-windows]: space_id=8 pid=800 wid=304 rejected, role=Some(\"AXWindow\") "
        "subrole=Some(\"AXSystemDialog\")",
        "korvel[spaces-windows]: space_id=8 pid=800 candidates=3 accepted=2 no_ax_backing=0 wrong_subrole=1 "
        "blank_title_kept=1",
        "korvel[spaces-windows]: space_id=8 pid=801 candidates=1 accepted=0 no_ax_backing=1 wrong_subrole=0 "
        "blank_title_kept=0",
    };
    EXPECT_EQ(lines, expected);
    // The raw types are logged once per process.
    auto again = stderr_lines([&] { spaces_and_windows_snapshot(kind_log, false, {}, scan_sources()); });
    // front() is evaluated only when the check fails, and then there is at least one line to show.
    EXPECT_TRUE(again.empty()) << again.front();
}

// Snapshots from several threads at once: each raw Space type is still
// logged exactly once, and every thread sees the whole Space list.
TEST(SpacesSnapshotThreads, ConcurrentSnapshotsLogEachKindOnce) {
    SpaceKindLog kind_log{"space kind log"};
    // The type lines come once per process, so counting them needs a process in which no snapshot
    // has run yet.
    if (!in_fresh_process()) return;
    load(kThreeDisplays);
    // Sized before the threads start and never resized, so each thread can write its own element
    // without a lock.
    std::vector<std::size_t> counts(4, 0);
    auto lines = stderr_lines([&] {
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < counts.size(); ++t) {
            threads.emplace_back([&counts, &kind_log, t] {
                // The log object is shared by all four threads on purpose, since they have to
                // agree on who reports a raw type first.
                for (int i = 0; i < 20; ++i) counts[t] += spaces_and_windows_snapshot(kind_log, false, {}).spaces.size();
            });
        }
        // Joining inside the captured block makes sure that all lines are written before the
        // capture ends, and that the counts are complete before they are read below.
        for (auto& th : threads) th.join();
    });
    // Twenty snapshots of five Spaces (two, two and one per display) add up to 100 per thread; a
    // lower sum means that some snapshot saw a partial list.
    for (std::size_t c : counts) EXPECT_EQ(c, 20u * 5u);
    std::size_t kind_lines = 0;
    // Searching backwards from position 0 can match only at the start of the line, so this adds 1
    // for each line with the prefix. The order is left open, as any thread may report first.
    for (const auto& line : lines) kind_lines += line.rfind("korvel[cgs-space-kind]: ", 0) == 0;
    EXPECT_EQ(kind_lines, 3u);  // raw types 0, 4 and 3
}

// Each private function missing in turn, each in a fresh child process.
TEST(SpacesMissingFunctions, DegradeToEmptyAnswers) {
    SpaceKindLog kind_log{"space kind log"};
    // Starts from a process that has not looked up any private function. The loop below must keep
    // it so: it forks once per row, and a snapshot taken here in the parent would hand its
    // resolved functions to all later children.
    if (!in_fresh_process()) return;
    struct Case {
        const char* symbol;
        bool spaces_listed;
        bool kinds_known;
        bool current_known;
        bool windows_listed;
    };
    // Without a connection or the list of Spaces nothing is left. A missing type or current-Space
    // function costs only that detail. Any missing function of the window query empties the whole
    // window list, so windows with some fields unread are never reported.
    const std::vector<Case> cases = {
        {"CGSMainConnectionID", false, false, false, false},
        {"CGSCopyManagedDisplaySpaces", false, false, false, false},
        {"CGSSpaceGetType", true, false, true, true},
        {"CGSManagedDisplayGetCurrentSpace", true, true, false, true},
        {"CGSCopyWindowsWithOptionsAndTags", true, true, true, false},
        {"SLSWindowQueryWindows", true, true, true, false},
        {"SLSWindowQueryResultCopyWindows", true, true, true, false},
        {"SLSWindowIteratorAdvance", true, true, true, false},
        {"SLSWindowIteratorGetWindowID", true, true, true, false},
        {"SLSWindowIteratorGetPID", true, true, true, false},
        {"SLSWindowIteratorGetLevel", true, true, true, false},
        {"SLSWindowIteratorCopyTitle", true, true, true, false},
        {"SLSWindowIteratorGetBounds", true, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        in_child([&] {
            load(kOneDisplay);
            // Hidden after load(), which begins with a reset, and before the snapshot, which is
            // the first to look the function up in this child.
            sim::hide_symbol(c.symbol);
            auto snapshot = spaces_and_windows_snapshot(kind_log, true, {}, scan_sources());
            EXPECT_EQ(snapshot.spaces.size(), c.spaces_listed ? 3u : 0u);
            for (const auto& s : snapshot.spaces) {
                // A Space whose type cannot be asked for gets unknown(-1). Comparing the two truth
                // values checks both directions: the marker must appear in that row and in no
                // other.
                EXPECT_EQ(s.kind == SpaceKind::unknown(-1), !c.kinds_known) << s.id;
            }
            // Without Spaces there is no first element to read.
            if (c.spaces_listed) {
                // Index 0 is Space 11, the current one in this scene, so the flag is set exactly
                // when the current Space can be found.
                EXPECT_EQ(snapshot.spaces[0].is_current, c.current_known);
            }
            if (c.windows_listed) {
                // Player and the program without a bundle id are the two entries of Space 13.
                EXPECT_EQ(summary(snapshot.space_windows)[13].size(), 2u);
            } else {
                // The map has no keys at all here, unlike the case without accessibility backing,
                // where the Spaces stay as empty entries.
                EXPECT_TRUE(snapshot.space_windows.empty());
            }
            // Failed expectations still count: in_child() goes through the results recorded since
            // the fork and turns a failure among them into a non-zero exit status.
            return true;
        });
    }
}

}  // namespace
}  // namespace platform_macos::cgs
