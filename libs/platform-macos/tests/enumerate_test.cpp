/*
 * Runs the window enumeration against simulated desktops and checks the applications, windows,
 * activation targets and log lines that come out. A test loads a scene into the simulator, may
 * change it or the histories, then calls the fixture's run(), which enumerates with the fixture's
 * PlatformState and can hand back the captured stderr. Small helpers turn the snapshot into plain
 * strings, so that one comparison covers both content and order. The simulator is shared by the
 * whole process, while caches and histories live in the PlatformState, so a second run() in the
 * same test sees what the first one cached. Timing checks read the simulator's clock.
 */
#include "platform_macos/enumerate.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "enumerate_scene.hpp"
#include "platform_macos/daemon_spaces.hpp"
#include "platform_macos/enumerate_launch_args.hpp"
#include "platform_macos/enumerate_mru.hpp"
#include "png_decode.hpp"

namespace enumerate = platform_macos::enumerate;
namespace window_cache = platform_macos::window_cache;
using enumerate::ActivationInfo;
using enumerate::ActivationTarget;
using enumerate::WindowSnapshot;
using switcher_core::raw::LaunchProfileHint;
using switcher_core::raw::RawApp;
using namespace enumerate_scene;

namespace {

// One line per application and window: what the switcher is given.
std::vector<std::string> describe(const WindowSnapshot& snapshot) {
  // Rows keep the snapshot's order, so comparing them also checks sorting. An absent value prints
  // as "-", and " no-icon" or " no-bounds" appears only when something is missing. An expected row
  // without these marks therefore also asserts that the icon and bounds are present.
  std::vector<std::string> out;
  for (const auto& app : snapshot.apps) {
    out.push_back(app.id + " \"" + app.display_name + "\" exe=" + app.executable_name.value_or("-") +
                  (app.icon.is_none() ? " no-icon" : ""));
    for (const auto& w : app.windows) {
      std::string line = "  " + w.id + " \"" + w.title + "\" space=" +
                         (w.space_id ? std::to_string(*w.space_id) : std::string("-"));
      if (w.minimized) line += " minimized";
      if (!w.bounds) line += " no-bounds";
      out.push_back(line);
    }
  }
  return out;
}

// Gives the kind of target and its process as text. The case numbers follow the order of
// alternatives in the target's variant (App 0, Window 1, OffSpace 2), so reordering that variant
// means changing this switch too. An unknown id gives "missing" instead of failing.
std::string target_kind(const WindowSnapshot& s, const std::string& id) {
  const auto it = s.activation.find(id);
  if (it == s.activation.end()) return "missing";
  switch (it->second.value.index()) {
    case 0: return "App(" + std::to_string(std::get<0>(it->second.value).pid) + ")";
    case 1: return "Window(" + std::to_string(std::get<1>(it->second.value).pid) + ")";
    default: return "OffSpace(" + std::to_string(std::get<2>(it->second.value).pid) + ")";
  }
}

// The pointer refers into the snapshot's own list, so the snapshot must outlive it; passing the
// result of run() directly would leave it dangling. The result is null when no application has the
// id, which tests also use to show that one is not listed.
const RawApp* find_app(const WindowSnapshot& s, const std::string& id) {
  for (const auto& a : s.apps) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

// Works on its own copy, so the argument stays as it was. The merge is shallow: a key in `extra`
// replaces the whole old value, for example all four numbers of "bounds".
json with(json j, const json& extra) {
  j.update(extra);
  return j;
}

// Editor: two windows here (one minimized), three on other Spaces (one too
// narrow); Plotter: no bundle; a nameless process; an app without windows;
// an accessory app and one still launching, which are not listed.
json desk() {
  // Several tests depend on the exact numbers here. Tiny at 100x400 is left out as too small while
  // Edge at 101x51 is listed, so the pair sits on either side of the width limit. The application
  // order is also the expected output order when no history has been recorded.
  return json::array({
      app(5000601, "com.example.editor", "Editor",
          json::array({window(1001, "Main"), with(window(1002, "Plan", {2}), {{"element_id", 20}}),
                       with(window(1003, "Draft"), {{"minimized", true}}),
                       with(window(1004, "Tiny", {2}), {{"bounds", {0, 0, 100, 400}}}),
                       with(window(1005, "Edge", {3}), {{"bounds", {0, 0, 101, 51}}})})),
      {{"pid", 5000602},
       {"bundle_id", nullptr},
       {"name", "Plotter"},
       {"executable", "/usr/local/bin/plotter"},
       {"windows", json::array({window(1011, "Figure 1")})}},
      {{"pid", 5000603}, {"bundle_id", nullptr}},
      app(5000604, "com.example.empty", "Empty"),
      with(app(5000605, "com.example.helper", "Helper", json::array({window(1021, "Palette")})), {{"policy", "accessory"}}),
      with(app(5000606, "com.example.slow", "Slow", json::array({window(1031, "Splash")})), {{"finished_launching", false}}),
  });
}

// Each test gets a new fixture object and with it a new PlatformState, so caches and histories do
// not carry over from one test to the next. A test that needs a second cold start within its body
// must reset the simulator and replace `platform` itself.
class Enumerate : public ::testing::Test {
 protected:
  // The simulator's scene and switches are global to the process; without this reset, an
  // unresponsive application or a withdrawn permission from one test would reach the next.
  void SetUp() override { sim::reset(); }

  std::unique_ptr<platform_macos::state::PlatformState> platform = fresh_state();

  // Enumerates once and returns the snapshot. Stderr is captured on every call, and the text is
  // dropped unless `log` is given. GoogleTest allows one stderr capture at a time, so a caller
  // must not have its own capture open around this.
  WindowSnapshot run(std::string* log = nullptr) {
    ::testing::internal::CaptureStderr();
    auto s = enumerate::enumerate_inner(*platform);
    const auto text = ::testing::internal::GetCapturedStderr();
    if (log) *log = text;
    return s;
  }
};

// The added newline ties the match to the end of a log line, so text that continues after `line`
// does not count. The start is not tied: `line` may be the tail of a longer one.
bool contains_line(const std::string& log, const std::string& line) {
  return log.find(line + "\n") != std::string::npos;
}

}  // namespace

// Within the editor, the windows of the current Space come first (1001, 1003), then those found on
// other Spaces (1002, 1005). The helper and the launching application have windows in the scene,
// yet neither they nor window 1021 may leave a trace in the result.
TEST_F(Enumerate, ListsRegularApplicationsWithTheirWindowsOnEverySpace) {
  load(desk());
  const auto s = run();
  EXPECT_EQ(describe(s), (std::vector<std::string>{
                             "com.example.editor \"Editor\" exe=Editor",
                             "  1001 \"Main\" space=1",
                             "  1003 \"Draft\" space=1 minimized",
                             "  1002 \"Plan\" space=2",
                             "  1005 \"Edge\" space=3",
                             "pid:5000602 \"Plotter\" exe=plotter",
                             "  1011 \"Figure 1\" space=1",
                             "pid:5000603 \"pid:5000603\" exe=-",
                             "com.example.empty \"Empty\" exe=Empty",
                         }));
  EXPECT_EQ(target_kind(s, "1001"), "Window(5000601)");
  EXPECT_EQ(target_kind(s, "1002"), "OffSpace(5000601)");
  EXPECT_EQ(target_kind(s, "com.example.editor"), "App(5000601)");
  EXPECT_EQ(target_kind(s, "pid:5000603"), "App(5000603)");
  EXPECT_EQ(target_kind(s, "com.example.empty"), "App(5000604)");
  EXPECT_EQ(target_kind(s, "1021"), "missing");

  // The directory is the plain-number form of the activation map. Both have the same size here
  // because every listed window has a number. Window 1005 is on Space 3 and still appears as a
  // Window entry with its process and number.
  const auto dir = s.activation_directory();
  EXPECT_EQ(dir.size(), s.activation.size());
  EXPECT_EQ(dir.at("1001"), (ActivationInfo{ActivationInfo::Window{5000601, 1001}}));
  EXPECT_EQ(dir.at("1005"), (ActivationInfo{ActivationInfo::Window{5000601, 1005}}));
  EXPECT_EQ(dir.at("pid:5000602"), (ActivationInfo{ActivationInfo::App{5000602}}));
}

// Pins every log line and their order. The 8 window ids include those of the accessory and
// launching applications (5 + 1 + 1 + 1), which are filtered later. For the editor, 5 candidates
// split into 2 accepted, 1 too small and the 2 already listed from the current Space. The element
// cache reports 2 misses because it starts empty.
TEST_F(Enumerate, LogLinesAreExact) {
  load(desk());
  std::string log;
  run(&log);
  const std::string pid_self = std::to_string(sim::self_pid());
  EXPECT_EQ(log,
            "korvel[cross-space]: cid=23063 current_space=Some(1) space_ids=[1, 2, 3] wids_for_spaces=8 queried=8 "
            "level0=8 by_pid=[(5000601, 5), (5000602, 1), (5000605, 1), (5000606, 1)]\n"
            "korvel[cross-space]: kCGWindowName fallback -- 8 candidate wid(s) across every pid, 8 resolved\n"
            "korvel[element-cache]: pid=5000601 targets=2 hits=0 misses=2\n"
            "korvel[cross-space]: pid=5000601 app_id=\"com.example.editor\" candidates=5 accepted=2 too_small=1 "
            "no_ax_backing=0 wrong_subrole=0 batch_scan_found=5\n"
            "korvel[icon-cache]: only a generic placeholder for app_id=\"pid:5000602\" display_name=\"Plotter\" "
            "(Dock-tile capture didn't find/couldn't capture it yet) -- not caching, will retry next enumeration\n"
            "korvel[cross-space]: pid=5000602 app_id=\"pid:5000602\" candidates=1 accepted=0 too_small=0 no_ax_backing=0 "
            "wrong_subrole=0 batch_scan_found=0\n"
            "korvel[icon-cache]: only a generic placeholder for app_id=\"pid:5000603\" display_name=\"pid:5000603\" "
            "(Dock-tile capture didn't find/couldn't capture it yet) -- not caching, will retry next enumeration\n"
            "korvel[window-mru]: app_id=\"com.example.editor\" recorded_last=None found=false "
            "windows_before=[\"1001\", \"1003\", \"1002\", \"1005\"]\n"
            "korvel[window-mru]: app_id=\"com.example.editor\" windows_after=[\"1001\", \"1003\", \"1002\", \"1005\"]\n"
            "korvel[window-mru]: app_id=\"pid:5000602\" recorded_last=None found=false windows_before=[\"1011\"]\n"
            "korvel[window-mru]: app_id=\"pid:5000602\" windows_after=[\"1011\"]\n"
            "korvel[window-mru]: app_id=\"pid:5000603\" recorded_last=None found=false windows_before=[]\n"
            "korvel[window-mru]: app_id=\"pid:5000603\" windows_after=[]\n"
            "korvel[window-mru]: app_id=\"com.example.empty\" recorded_last=None found=false windows_before=[]\n"
            "korvel[window-mru]: app_id=\"com.example.empty\" windows_after=[]\n");
}

// The same subrole, AXUnknown, leads to different results: Chrome's window 1102 is skipped as
// auxiliary, while the terminal's 1201 is kept. The popup has no window number, so its id is built
// from the process id and its index in the window list. The skipped window still uses up index 1,
// which makes the popup "ax:5000701:2".
TEST_F(Enumerate, BrowserAuxiliaryWindowsAndWindowsWithoutNumbers) {
  load(json::array({
      with(app(5000701, "com.google.Chrome", "Google Chrome",
               json::array({window(1101, "Inbox"), with(window(1102, "Downloads"), {{"subrole", "AXUnknown"}}),
                            with(window(1103, "Popup"), {{"window_number", false}})})),
           {{"args", {"--profile-directory=Profile 2", "--user-data-dir=/u", "--remote-debugging-port=70000"}}}),
      app(5000702, "com.example.term", "Term", json::array({with(window(1201, "Shell"), {{"subrole", "AXUnknown"}})})),
  }));
  std::string log;
  const auto s = run(&log);
  EXPECT_EQ(describe(s), (std::vector<std::string>{
                             "com.google.Chrome \"Google Chrome\" exe=Google Chrome",
                             "  1101 \"Inbox\" space=1",
                             "  ax:5000701:2 \"Popup\" space=1",
                             "com.example.term \"Term\" exe=Term",
                             "  1201 \"Shell\" space=1",
                         }));
  EXPECT_TRUE(contains_line(
      log, "korvel[ax-windows]: pid=5000701 app_id=\"com.google.Chrome\" idx=1 skipped auxiliary window, "
           "subrole=Some(\"AXUnknown\")"))
      << log;
  // The port 70000 does not fit the 16-bit range that ends at 65535, so it is dropped while the
  // profile and data directory from the same command line are kept.
  const LaunchProfileHint hint{"Profile 2", "/u", std::nullopt};
  for (const auto& w : find_app(s, "com.google.Chrome")->windows) EXPECT_EQ(w.launch_profile_hint, hint);
  EXPECT_FALSE(find_app(s, "com.example.term")->windows[0].launch_profile_hint);
  // The window without a number can be activated only through its element.
  EXPECT_EQ(target_kind(s, "ax:5000701:2"), "Window(5000701)");
  EXPECT_FALSE(s.activation_directory().contains("ax:5000701:2"));
  EXPECT_TRUE(s.activation_directory().contains("1101"));
}

// Each window takes another step of the title fallback. 1301 has only spaces as its title and
// takes ws_name; 1302 also has a blank ws_name and takes ws_title; 1304 has no usable title at all
// and is not listed. 1305 has a title but no accessibility element, which makes it the one counted
// under no_ax_backing. That leaves 2 accepted of 4 candidates.
TEST_F(Enumerate, OffSpaceTitlesFallBackToTheWindowServer) {
  load(json::array({app(5000801, "com.example.viewer", "Viewer",
                        json::array({with(window(1301, "  ", {2}), {{"ws_name", "scan.png"}}),
                                     with(window(1302, "", {2}), {{"ws_name", " "}, {"ws_title", "Report"}}),
                                     with(window(1304, "", {3}), {{"ws_title", nullptr}}),
                                     with(window(1305, "Hidden", {2}), {{"ax", false}})}))}));
  std::string log;
  const auto s = run(&log);
  EXPECT_EQ(describe(s), (std::vector<std::string>{
                             "com.example.viewer \"Viewer\" exe=Viewer",
                             "  1301 \"scan.png\" space=2",
                             "  1302 \"Report\" space=2",
                         }));
  EXPECT_TRUE(contains_line(log,
                            "korvel[cross-space]: pid=5000801 app_id=\"com.example.viewer\" candidates=4 accepted=2 "
                            "too_small=0 no_ax_backing=1 wrong_subrole=0 batch_scan_found=3"))
      << log;
}

// The merged entry takes its name and executable from the first process of the bundle, and
// collects windows from all of them in process order. The activation target is chosen separately:
// 5000902 is the first with windows, although the entry is named after 5000901. With no windows
// anywhere, as in the idle bundle, the first process is used. A window's own target keeps the
// process that owns it.
TEST_F(Enumerate, ProcessesOfOneBundleBecomeOneApplication) {
  load(json::array({app(5000901, "com.example.multi", "Multi"),
                    app(5000902, "com.example.multi", "Multi Two", json::array({window(1401, "A"), window(1402, "B", {2})})),
                    app(5000903, "com.example.multi", "Multi Three", json::array({window(1403, "C")})),
                    app(5000904, "com.example.idle", "Idle"), app(5000905, "com.example.idle", "Idle Two")}));
  const auto s = run();
  EXPECT_EQ(describe(s), (std::vector<std::string>{
                             "com.example.multi \"Multi\" exe=Multi",
                             "  1401 \"A\" space=1",
                             "  1402 \"B\" space=2",
                             "  1403 \"C\" space=1",
                             "com.example.idle \"Idle\" exe=Idle",
                         }));
  EXPECT_EQ(target_kind(s, "com.example.multi"), "App(5000902)") << "the first process that has windows";
  EXPECT_EQ(target_kind(s, "com.example.idle"), "App(5000904)");
  EXPECT_EQ(target_kind(s, "1403"), "Window(5000903)");
}

TEST_F(Enumerate, RecencyOrdersApplicationsAndFloatsTheLastWindow) {
  load(desk());
  // Both histories must be filled before run(), since the ordering is applied during enumeration.
  // The application recorded here comes last in the scene, so finding it first can only be due to
  // the history.
  enumerate::record_frontmost(platform->histories, "com.example.empty");
  enumerate::record_last_window_for_app(platform->histories, "com.example.editor", "1002");
  std::string log;
  const auto s = run(&log);
  ASSERT_GE(s.apps.size(), 2u);
  EXPECT_EQ(s.apps[0].id, "com.example.empty");
  const auto* editor = find_app(s, "com.example.editor");
  ASSERT_NE(editor, nullptr);
  ASSERT_EQ(editor->windows.size(), 4u);
  EXPECT_EQ(editor->windows[0].id, "1002");
  EXPECT_TRUE(contains_line(log,
                            "korvel[window-mru]: app_id=\"com.example.editor\" recorded_last=Some(\"1002\") found=true "
                            "windows_before=[\"1001\", \"1003\", \"1002\", \"1005\"]"));
  // Only the recorded window moves: 1002 goes from third place to the front, and the other three
  // keep their relative order.
  EXPECT_TRUE(contains_line(
      log, "korvel[window-mru]: app_id=\"com.example.editor\" windows_after=[\"1002\", \"1001\", \"1003\", \"1005\"]"));
}

// One process that does not answer may delay the enumeration but must not remove other
// applications or lose its own entry. Its windows disappear, while its App target remains, so it
// can still be activated as a whole.
TEST_F(Enumerate, UnresponsiveApplicationCostsItsTimeOutAndTheRestIsComplete) {
  load(desk());
  // A normal run gives the baseline. The simulator and PlatformState are then replaced, because
  // elements cached by this run would change both the path taken and the time spent in the next
  // one.
  const auto healthy = describe(run());
  sim::reset();
  platform = fresh_state();
  load(desk());
  sim::set_unresponsive(5000601, true);
  const auto start = sim::now();
  const auto s = run();
  const double ms = elapsed_ms(start);
  // 0.25 s for "AXWindows", then the remote-token scan's 800 ms budget
  // (overrun by at most one time-out).
  EXPECT_GE(ms, 250.0 + 800.0);
  EXPECT_LT(ms, 250.0 + 800.0 + 300.0 + 100.0);
  auto expected = healthy;
  // The range is half open: row 0 is the editor's own line and stays, rows 1 to 4 are removed. A
  // change to the number of editor windows in desk() has to be followed here.
  expected.erase(expected.begin() + 1, expected.begin() + 5);  // the editor's four windows
  EXPECT_EQ(describe(s), expected);
  EXPECT_EQ(target_kind(s, "com.example.editor"), "App(5000601)");
}

// Without the permission, enumeration still lists the regular applications in the same order. The
// rows carry no " no-icon" mark, so icons do not depend on it. Every target must be of the App
// kind, and nothing may enter the window cache.
TEST_F(Enumerate, WithoutAccessibilityApplicationsHaveIconsButNoWindows) {
  load(desk());
  sim::set_accessibility(false);
  const auto s = run();
  EXPECT_EQ(describe(s), (std::vector<std::string>{
                             "com.example.editor \"Editor\" exe=Editor",
                             "pid:5000602 \"Plotter\" exe=plotter",
                             "pid:5000603 \"pid:5000603\" exe=-",
                             "com.example.empty \"Empty\" exe=Empty",
                         }));
  for (const auto& [id, target] : s.activation) {
    EXPECT_EQ(target.value.index(), 0u) << id;
  }
  EXPECT_EQ(platform->window_cache.size(), 0u);
}

TEST_F(Enumerate, StaleCacheEntriesAreEvicted) {
  load(desk());
  run();
  // The size is measured rather than written as a number, so the test depends only on the
  // difference. Closing window 1001 accounts for one evicted entry and quitting the plotter, with
  // its single window 1011, for the other.
  const auto cached = platform->window_cache.size();
  sim::close_window(1001);
  sim::quit_app(5000602);
  std::string log;
  run(&log);
  EXPECT_TRUE(contains_line(log, "korvel[element-cache]: evicted 2 stale entr(ies), " +
                                     std::to_string(cached - 2) + " remain"))
      << log;
  EXPECT_EQ(platform->window_cache.size(), cached - 2);
}

// Runs on the simulator's built-in desktop, so the ids, profiles and process numbers below come
// from that scene and change with it.
TEST_F(Enumerate, DefaultDesktopAcrossTwoDisplays) {
  sim::load_default_scene();
  const auto s = run();
  const auto* finder = find_app(s, "com.apple.finder");
  ASSERT_NE(finder, nullptr);
  std::map<std::string, std::optional<std::uint64_t>> spaces;
  for (const auto& w : finder->windows) spaces[w.id] = w.space_id;
  // 104 is on the second display's current Space, 102 on a Space not shown.
  EXPECT_EQ(spaces, (std::map<std::string, std::optional<std::uint64_t>>{
                        {"101", 1}, {"102", 3}, {"103", 1}, {"104", 12}}));
  const auto* chrome = find_app(s, "com.google.Chrome");
  ASSERT_NE(chrome, nullptr);
  // The hint is stored per window, not per application: one Chrome entry holds windows of two
  // profiles. A window without a hint would show as "-" and fail the comparison.
  std::map<std::string, std::string> profiles;
  for (const auto& w : chrome->windows) {
    profiles[w.id] = w.launch_profile_hint ? w.launch_profile_hint->profile_directory : "-";
  }
  EXPECT_EQ(profiles, (std::map<std::string, std::string>{
                          {"121", "Default"}, {"123", "Default"}, {"124", "Default"},
                          {"131", "Profile 1"}, {"132", "Profile 1"}}));
  for (const auto& w : chrome->windows) {
    if (w.id == "131") {
      EXPECT_EQ(w.launch_profile_hint,
                (LaunchProfileHint{"Profile 1", "/Users/alex/Library/Application Support/Google/Chrome Work", 9222}));
    }
  }
  const auto* python = find_app(s, "pid:540");
  ASSERT_NE(python, nullptr);
  EXPECT_EQ(python->display_name, "Python");
  EXPECT_FALSE(python->icon.is_none());
  EXPECT_EQ(find_app(s, "com.apple.dock"), nullptr);
}

// Argument data that cannot be parsed must cost only the hint; the application and its window stay
// listed. The scene itself gives a profile argument, so the missing hint comes from the raw data
// set over it.
TEST_F(Enumerate, HostileLaunchArgumentsGiveNoHint) {
  load(json::array({with(app(5000701, "com.google.Chrome", "Google Chrome", json::array({window(1101, "Inbox")})),
                         {{"args", {"--profile-directory=P"}}})}));
  // The buffer ends directly after "Prof", with no terminating zero, as if the argument had been
  // cut off. Accepting it would give a hint with a shortened profile name.
  std::vector<std::uint8_t> truncated = {0xff, 0xff, 0xff, 0x7f, '/', 'x', 0, '-', '-', 'p'};
  const std::string arg = "--profile-directory=Prof";
  truncated.insert(truncated.end(), arg.begin(), arg.end());
  sim::set_procargs_raw(5000701, truncated);
  const auto s = run();
  ASSERT_EQ(s.apps.size(), 1u);
  ASSERT_EQ(s.apps[0].windows.size(), 1u);
  EXPECT_FALSE(s.apps[0].windows[0].launch_profile_hint);
  sim::set_procargs_raw(5000701, {1, 0});
  EXPECT_FALSE(enumerate::launch_profile_hint_for_pid(5000701));
  EXPECT_FALSE(enumerate::launch_profile_hint_for_pid(99999)) << "no such process";
}

// Covers the path that the cold-start time-out test does not reach: the first run fills the cache,
// and only then does the process stop answering. The same PlatformState must be used for both
// runs.
TEST_F(Enumerate, ApplicationThatHangsAfterItsWindowsWereCachedCostsShortTimeOuts) {
  load(desk());
  run();
  sim::set_unresponsive(5000601, true);
  // The allowance below adds up to 3400 ms, so a single call left on the 6 s system time-out would
  // already exceed it.
  const auto start = sim::now();
  std::string log;
  const auto s = run(&log);
  // Every call into the hung process waits the short 0.25 s, never the
  // system's 6 s: "AXWindows", one validation and one recorded token per
  // cached window (four), then the search (its 800 ms and one more wait).
  EXPECT_LT(elapsed_ms(start), 250.0 + 4 * 250.0 + 4 * 250.0 + 800.0 + 250.0 + 100.0);
  // Cached elements are listed only after they pass validation, so the editor has no windows now
  // although the previous run listed four. The plotter's window shows that the delay did not
  // affect the next application.
  EXPECT_TRUE(find_app(s, "com.example.editor")->windows.empty());
  EXPECT_TRUE(contains_line(log, "korvel[element-cache]: evicted pid=5000601 wid=1002 (cached element failed validation)"))
      << log;
  ASSERT_NE(find_app(s, "pid:5000602"), nullptr);
  EXPECT_EQ(find_app(s, "pid:5000602")->windows.size(), 1u);
}

// The listing by Space borrows its sources from the PlatformState instead of having its own. The
// hints and icons on Space 4 are checked through the listing, and the icon cache is checked
// directly: no enumeration has run in this test, so whatever it holds was put there by the
// listing.
TEST_F(Enumerate, SpaceListingUsesTheSameScanHintsAndIcons) {
  sim::load_default_scene();
  const auto snapshot =
      platform_macos::daemon::spaces_and_windows_snapshot(platform->space_kind_log, true, {},
                                                          enumerate::space_listing_sources(*platform));
  ASSERT_TRUE(snapshot.space_windows.contains(4));
  std::map<std::string, std::vector<std::string>> on_space_4;
  for (const auto& a : snapshot.space_windows.at(4)) {
    EXPECT_FALSE(a.icon.is_none()) << a.id;
    for (const auto& w : a.windows) on_space_4[a.id].push_back(w.id);
  }
  EXPECT_EQ(on_space_4["com.google.Chrome"], (std::vector<std::string>{"123"}));
  EXPECT_EQ(on_space_4["com.apple.Terminal"], (std::vector<std::string>{"142"}));
  for (const auto& a : snapshot.space_windows.at(4)) {
    if (a.id == "com.google.Chrome") {
      EXPECT_EQ(a.windows[0].launch_profile_hint, (LaunchProfileHint{"Default", std::nullopt, std::nullopt}));
    }
  }
  EXPECT_FALSE(platform->icon_cache.lock()->empty());
}
