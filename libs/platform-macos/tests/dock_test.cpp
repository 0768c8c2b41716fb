/*
 * Runs the search for a Dock tile's frame, and the icon fetching that depends on it, against
 * simulated scenes written as JSON. A test loads its scene first, because the search and the
 * enumeration read whatever the simulator holds at that moment. The search tests use a chain of
 * nested groups to probe depth and title matching. The icon tests give applications real, missing
 * or generic icons and check which image comes back and whether it may be cached.
 */
#include "platform_macos/dock.hpp"

#include <gtest/gtest.h>

#include "enumerate_scene.hpp"
#include "png_decode.hpp"

namespace dock = platform_macos::dock;
namespace enumerate = platform_macos::enumerate;
using namespace enumerate_scene;

namespace {

// The elements in ui form a flat list and refer to each other by id; children names the ids
// directly below the application element. The pid has to match the one used in find().
json dock_app(const json& ui, const json& children) {
  return {{"pid", 5000388},
          {"bundle_id", "com.apple.dock"},
          {"name", "Dock"},
          {"policy", "prohibited"},
          {"bundle_path", "/System/Library/CoreServices/Dock.app"},
          {"windows", json::array({{{"number", 20},
                                    {"title", "Dock"},
                                    {"bounds", {0, 1037, 1728, 80}},
                                    {"level", 20},
                                    {"spaces", "all"},
                                    {"ax", false}}})},
          {"ui", ui},
          {"children", children}};
}

// A chain of groups 1 -> 2 -> ... -> 6; element n is at depth n (the
// application element is depth 0).
json nested_dock() {
  json ui = json::array();
  for (int id = 1; id <= 6; ++id) {
    // The x of each frame equals the element's id, so a returned frame tells which element
    // matched.
    json e = {{"id", id}, {"role", "AXGroup"}, {"title", "Level " + std::to_string(id)}, {"frame", {id, 0, 10, 10}}};
    if (id < 6) e["children"] = {id + 1};
    ui.push_back(e);
  }
  // Indexes are one less than ids: ui[1] is element 2 and ui[2] is element 3.
  ui[1]["title"] = "Twin";  // depth 2, and again at depth 3 (below a match)
  ui[2]["title"] = "Twin";
  return dock_app(ui, {1});
}

std::optional<dock::Frame> find(const std::string& name) {
  // The create call returns a reference the caller owns; adopt takes it over, and the search only
  // borrows the element through get().
  auto element = sys::adopt(sys::AXUIElementCreateApplication(5000388));
  return dock::find_item_frame(element.get(), name, 0);
}

class Dock : public ::testing::Test {
 protected:
  void SetUp() override { sim::reset(); }

  // Initialized when the fixture is constructed, which is before SetUp resets the simulator.
  std::unique_ptr<platform_macos::state::PlatformState> platform = fresh_state();
};

}  // namespace

TEST_F(Dock, SearchesFourLevelsDeepAndStopsAtAMatch) {
  load(json::array({nested_dock()}));
  // Depth 4 is the last level searched, so "Level 4" is found and "Level 5" is not. Of the two
  // twins the one at depth 2 wins, seen from x = 2.
  EXPECT_EQ(find("Level 1"), (dock::Frame{1, 0, 10, 10}));
  EXPECT_EQ(find("Level 4"), (dock::Frame{4, 0, 10, 10}));
  EXPECT_FALSE(find("Level 5")) << "below the deepest level searched";
  EXPECT_EQ(find("Twin"), (dock::Frame{2, 0, 10, 10}));
  EXPECT_FALSE(find("Level")) << "titles compare whole";
}

TEST_F(Dock, MatchWithoutAFrameFindsNothing) {
  // Without the frame of "Twin" at depth 2, the twin below it (which has
  // one) is not searched.
  auto scene = nested_dock();
  // Element 2, the upper twin, keeps its title and still matches, but now has no frame to return.
  scene["ui"][1].erase("frame");
  load(json::array({scene}));
  EXPECT_FALSE(find("Twin"));
}

TEST_F(Dock, IconsAreScaledAndCachedOnlyWhenReal) {
  json big = app(5000601, "com.example.big", "Big");
  // The longer side is brought down to 160 and the proportions are kept: 512 x 256 becomes 160 x
  // 80.
  big["icon"] = {{"width", 512}, {"height", 256}, {"color", "#ff0000"}};
  json none = app(5000602, "com.example.none", "None");
  none["icon"] = nullptr;
  json tool = {{"pid", 5000603}, {"bundle_id", nullptr}, {"name", "Tool"}};     // in the Dock
  json script = {{"pid", 5000604}, {"bundle_id", nullptr}, {"name", "Script"}};  // not in the Dock
  // The tile sits at depth 2, inside a list, and is tied to the application by its title "Tool"
  // alone.
  json ui = json::array({{{"id", 2}, {"role", "AXList"}, {"children", {3}}},
                         {{"id", 3}, {"role", "AXDockItem"}, {"title", "Tool"}, {"frame", {100, 1045, 64, 64}}}});
  load(json::array({dock_app(ui, {2}), big, none, tool, script}));

  // The first round fills the cache and the second runs with it filled; images, log lines and
  // cache contents must be the same in both.
  for (int round = 0; round < 2; ++round) {
    ::testing::internal::CaptureStderr();
    const auto s = enumerate::enumerate_inner(*platform);
    const auto log = ::testing::internal::GetCapturedStderr();
    std::map<std::string, switcher_core::raw::ImageRef> icons;
    for (const auto& a : s.apps) icons[a.id] = a.icon;

    const auto* bytes = icons["com.example.big"].as_bytes();
    ASSERT_NE(bytes, nullptr);
    const auto png = platform_macos::test::decode_png(**bytes);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 160u);
    EXPECT_EQ(png->height, 80u);

    EXPECT_TRUE(icons["com.example.none"].is_none());
    // An application without a bundle id is known by "pid:" and its process id, in the snapshot
    // and in the cache alike.
    const auto* tile = icons["pid:5000603"].as_bytes();
    ASSERT_NE(tile, nullptr);
    const auto tile_png = platform_macos::test::decode_png(**tile);
    ASSERT_TRUE(tile_png);
    EXPECT_EQ(tile_png->width, 64u) << "the Dock tile, unscaled";
    EXPECT_FALSE(icons["pid:5000604"].is_none()) << "the generic icon is still shown";

    // Misses and placeholders are logged at every enumeration; cached icons are not fetched again.
    EXPECT_NE(log.find("korvel[icon-cache]: no icon for app_id=\"com.example.none\" display_name=\"None\" -- not "
                       "caching, will retry next enumeration\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("korvel[icon-cache]: only a generic placeholder for app_id=\"pid:5000604\" "
                       "display_name=\"Script\" (Dock-tile capture didn't find/couldn't capture it yet) -- not "
                       "caching, will retry next enumeration\n"),
              std::string::npos)
        << log;
    // The captured tile counts as a real icon, so no line of the kind logged for the other two may
    // name this application.
    EXPECT_EQ(log.find("app_id=\"pid:5000603\" display_name"), std::string::npos) << log;
    const auto cache = platform->icon_cache.lock();
    // Only the scaled icon and the captured tile are stored. Caching the missing icon or the
    // placeholder would stop the retry that the log lines announce.
    EXPECT_EQ(cache->size(), 2u);
    EXPECT_TRUE(cache->contains("com.example.big"));
    EXPECT_TRUE(cache->contains("pid:5000603"));
  }
}

TEST_F(Dock, WithoutScreenRecordingTheTileIsNotCapturedAndTheIconIsAPlaceholder) {
  json tool = {{"pid", 5000603}, {"bundle_id", nullptr}, {"name", "Tool"}};
  // The tile has the title and frame that gave a captured image in the test above, so the search
  // can succeed and the missing permission is what prevents the capture.
  json ui = json::array({{{"id", 3}, {"role", "AXDockItem"}, {"title", "Tool"}, {"frame", {100, 1045, 64, 64}}}});
  load(json::array({dock_app(ui, {3}), tool}));
  sim::set_screen_recording(false);
  // Called directly, without the enumeration and its cache, to see the cacheable flag itself.
  const auto fetched = enumerate::fetch_icon(
      sys::NSRunningApplication_runningApplicationWithProcessIdentifier(5000603), "Tool");
  // There is still an image to show, but it is marked as not cacheable so that the placeholder
  // does not take the place of a later capture.
  EXPECT_FALSE(fetched.icon.is_none());
  EXPECT_FALSE(fetched.cacheable);
}
