/*
 * Checks how scenes are loaded and refused. The default scene is inspected through the sim::
 * getters, then written to a file and loaded back. Malformed scenes run through one parameterised
 * test that compares the exact message, which gives the path to the offending value, and checks
 * that the window count is unchanged. A loader returns std::nullopt on success and the problem as
 * text otherwise. The last tests cover parser failures, the process's own pid and the defaults a
 * minimal scene receives.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "macos_sim/control.hpp"
#include "macos_sys/macos_sys.hpp"

namespace {

TEST(SimScene, DefaultSceneIsARealisticDesktop) {
    sim::reset();
    EXPECT_EQ(sim::displays().size(), 2u);
    EXPECT_EQ(sim::spaces(), (std::vector<uint64_t>{1, 3, 4, 7}));
    EXPECT_EQ(sim::current_space(), 1u);
    // Space 12 is absent from the list spaces() returned above, so that list doesn't hold every
    // Space of the scene.
    EXPECT_EQ(sim::current_space(2), 12u);
    auto windows = sim::windows();
    EXPECT_GE(windows.size(), 28u);
    EXPECT_LE(windows.size(), 34u);
    int minimized = 0, elsewhere = 0;
    for (const auto& w : windows) {
        minimized += w.minimized ? 1 : 0;
        // Counts windows that sit on exactly one Space other than 1. The size is tested first, so
        // a window with no Space is never indexed, and one shown on several Spaces isn't counted.
        elsewhere += (w.spaces.size() == 1 && w.spaces[0] != 1) ? 1 : 0;
    }
    EXPECT_GE(minimized, 3);
    EXPECT_GE(elsewhere, 10);
    EXPECT_EQ(sim::front_pid(), 440);  // Terminal's window is frontmost on Space 1

    // Two Chrome processes started with profile arguments, and one process without a bundle.
    int chromes = 0;
    bool unbundled = false;
    for (const auto& a : sim::apps()) {
        // bundle_id is optional; comparing it with a filled optional makes an app without a bundle
        // simply unequal.
        chromes += a.bundle_id == std::optional<std::string>("com.google.Chrome") ? 1 : 0;
        unbundled = unbundled || (!a.bundle_id && a.policy == 0);
    }
    EXPECT_EQ(chromes, 2);
    EXPECT_TRUE(unbundled);
    // This process is listed, as an accessory application.
    bool self = false;
    for (const auto& a : sim::apps()) self = self || (a.pid == sim::self_pid() && a.policy == 1);
    EXPECT_TRUE(self);
}

TEST(SimScene, DefaultSceneJsonLoadsAsAFile) {
    std::string path = ::testing::TempDir() + "/default_scene.json";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(path) << sim::default_scene_json();
    EXPECT_EQ(sim::load_scene_file(path), std::nullopt);
    EXPECT_EQ(sim::load_scene_file(path + ".missing"), "scene: cannot read " + path + ".missing");
    std::string bad = ::testing::TempDir() + "/bad_scene.json";
    // The policy is a number here, so the type check answers before any check of the allowed
    // names. The message carries no file name, unlike the one for an unreadable file.
    std::ofstream(bad) << R"({"displays": [{"id": 1, "spaces": [{"id": 1}]}], "apps": [{"pid": 500, "policy": 3}]})";
    EXPECT_EQ(sim::load_scene_file(bad), "scene: apps[0].policy: expected a string");
}

// One refused scene. The name becomes the test's suffix, so it must be unique and valid in a test
// name. The struct holds bare pointers, so the text must outlive the test run.
struct BadScene {
    const char* name;
    const char* json;
    const char* error;
};

class SimSceneErrors : public ::testing::TestWithParam<BadScene> {};

// A valid scene is in place first, so a load that failed halfway would show up as a different
// window count.
TEST_P(SimSceneErrors, AreRefusedWithTheProblemNamedAndChangeNothing) {
    sim::reset();
    auto before = sim::windows().size();
    auto problem = sim::load_scene_json(GetParam().json);
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(*problem, GetParam().error);
    EXPECT_EQ(sim::windows().size(), before);
}

// A fragment without outer braces: one display with Spaces 1 and 2.
constexpr const char* kDisplay = R"("displays": [{"id": 1, "spaces": [{"id": 1}, {"id": 2}]}])";

// Wraps the fragment in braces. The rest must start with its own comma, or the result isn't valid
// JSON.
std::string scene(const std::string& rest) { return std::string("{") + kDisplay + rest + "}"; }

// These strings live at namespace scope because BadScene keeps only their c_str() pointers; a
// temporary would be gone before its test ran.
const std::string kUnknownKey = scene(R"(, "apps": [{"pid": 500, "windows": [{"number": 5, "titel": "x"}]}])");
const std::string kDuplicateWindow =
    scene(R"(, "apps": [{"pid": 500, "windows": [{"number": 5}]}, {"pid": 501, "windows": [{"number": 5}]}])");
const std::string kUnknownSpace = scene(R"(, "apps": [{"pid": 500, "windows": [{"number": 5, "spaces": [9]}]}])");
const std::string kBadBounds = scene(R"(, "apps": [{"pid": 500, "windows": [{"number": 5, "bounds": [1, 2, 3]}]}])");
// Window 6 exists but belongs to pid 501, so this case tests ownership rather than a missing
// window.
const std::string kForeignFocus =
    scene(R"(, "apps": [{"pid": 500, "focused_window": 6, "windows": [{"number": 5}]}, {"pid": 501, "windows": [{"number": 6}]}])");
const std::string kBadPolicy = scene(R"(, "apps": [{"pid": 500, "policy": "background"}])");
const std::string kBadOverride =
    scene(R"(, "apps": [{"pid": 500, "windows": [{"number": 5, "ax_overrides": {"AXSize": {"vector": [1, 2]}}}]}])");

// Cases that need no window spell out their JSON, mostly because the displays themselves are at
// fault; the others build on the shared display. The lambda at the end turns each row's name into
// the test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimSceneErrors,
    ::testing::Values(
        BadScene{"NoDisplays", R"({"apps": []})", "scene: displays: expected a non-empty array"},
        BadScene{"CurrentNotOwn", R"({"displays": [{"id": 1, "spaces": [{"id": 1}], "current": 3}]})",
                 "scene: displays[0].current: Space 3 is not one of this display's Spaces"},
        BadScene{"DuplicateSpace", R"({"displays": [{"id": 1, "spaces": [{"id": 1}]}, {"id": 2, "spaces": [{"id": 1}]}]})",
                 "scene: displays[1].spaces[0].id: duplicate Space id 1"},
        BadScene{"UnknownKey", kUnknownKey.c_str(), "scene: apps[0].windows[0]: unknown key \"titel\""},
        BadScene{"DuplicateWindow", kDuplicateWindow.c_str(), "scene: apps[1].windows[0].number: duplicate window number 5"},
        BadScene{"UnknownSpace", kUnknownSpace.c_str(), "scene: apps[0].windows[0].spaces[0]: unknown Space 9"},
        BadScene{"BadBounds", kBadBounds.c_str(),
                 "scene: apps[0].windows[0].bounds: expected an array of four numbers [x, y, width, height]"},
        BadScene{"ForeignFocus", kForeignFocus.c_str(),
                 "scene: apps (pid 500).focused_window: window 6 is not one of its windows"},
        BadScene{"BadPolicy", kBadPolicy.c_str(),
                 "scene: apps[0].policy: expected \"regular\", \"accessory\" or \"prohibited\""},
        BadScene{"BadOverride", kBadOverride.c_str(),
                 "scene: apps[0].windows[0].ax_overrides.AXSize: unknown value kind \"vector\""}),
    [](const auto& row) { return std::string(row.param.name); });

// The JSON parser's own message follows the prefix.
TEST(SimScene, InvalidJsonNamesTheParser) {
    // The array and the object are left open. rfind with position 0 can match only at the start,
    // so it works as a prefix test and leaves the parser's own wording free.
    auto problem = sim::load_scene_json("{\"displays\": [");
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->rfind("scene: not valid JSON: ", 0), 0u) << *problem;
}

TEST(SimScene, NumbersBeyondEveryTypeAreRefused) {
    // 1e4444 is far above the largest double, about 1.8e308, so parsing itself fails and no check
    // of the display id is reached.
    auto problem = sim::load_scene_json(R"({"displays": [{"id": 1e4444, "spaces": [{"id": 1}]}]})");
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(problem->rfind("scene: not valid JSON: ", 0), 0u) << *problem;
}

TEST(SimScene, OwnPidIsRefused) {
    // The JSON is put together at run time because the pid comes from self_pid().
    std::string json = scene(R"(, "apps": [{"pid": )" + std::to_string(sim::self_pid()) + "}]");
    EXPECT_EQ(sim::load_scene_json(json),
              "scene: apps[0].pid: pid " + std::to_string(sim::self_pid()) + " is this process's own");
}

TEST(SimScene, MinimalSceneFillsDefaults) {
    // Neither window names a Space, bounds or focus, and the app isn't marked as front, so each
    // value checked below is a default.
    ASSERT_EQ(sim::load_scene_json(scene(R"(, "apps": [{"pid": 500, "windows": [{"number": 5}, {"number": 6, "minimized": true}]}])")),
              std::nullopt);
    auto w = sim::window(5);
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->spaces, std::vector<uint64_t>{1});
    EXPECT_GT(w->element_id, 0u);
    // Element ids are handed out per window and must differ, even within one app.
    EXPECT_NE(sim::window(6)->element_id, w->element_id);
    EXPECT_EQ(sim::front_pid(), 500);
    // Window 6 is minimized, and the focus falls on window 5.
    EXPECT_EQ(sim::focused_window(500), 5u);
}

}  // namespace
