#pragma once
// Small desktops for the enumeration tests: one display with Spaces 1
// (current), 2 and 3, and the applications a test names.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <macos_sim/control.hpp>
#include <nlohmann/json.hpp>

#include "platform_macos/enumerate.hpp"
#include "platform_macos/state.hpp"

namespace enumerate_scene {

using nlohmann::json;
using namespace std::chrono_literals;

inline std::string scene(const json& apps) {
  json s = {
      {"displays",
       json::array({{{"id", 1},
                     {"uuid", "37D8832A-2D66-02CA-B9F7-8F30A301B230"},
                     {"frame", {0, 0, 1728, 1117}},
                     {"scale", 1},
                     {"main", true},
                     {"spaces", json::array({{{"id", 1}, {"type", 0}}, {{"id", 2}, {"type", 0}}, {{"id", 3}, {"type", 0}}})},
                     {"current", 1}}})},
      {"apps", apps},
      {"permissions", {{"accessibility", true}, {"screen_recording", true}, {"input_monitoring", "granted"}}}};
  return s.dump();
}

// An application with a bundle; `windows` as the scene format has them.
// Tests use process ids above 5000000, beyond any the kernel hands out, so a
// scene never names a real process (such as a re-executed test's own).
inline json app(int pid, const std::string& bundle_id, const std::string& name, json windows = json::array()) {
  return {{"pid", pid},
          {"bundle_id", bundle_id},
          {"name", name},
          {"executable", "/Applications/" + name + ".app/Contents/MacOS/" + name},
          {"bundle_path", "/Applications/" + name + ".app"},
          {"icon", {{"color", "#3366cc"}}},
          {"windows", windows}};
}

inline json window(int number, const std::string& title, json spaces = json::array({1})) {
  return {{"number", number}, {"title", title}, {"spaces", spaces}, {"bounds", {100, 100, 800, 600}}};
}

inline void load(const json& apps) {
  const auto problem = sim::load_scene_json(scene(apps));
  ASSERT_FALSE(problem) << *problem;
}

// The caches and histories a program would start with.
inline std::unique_ptr<platform_macos::state::PlatformState> fresh_state() {
  return std::make_unique<platform_macos::state::PlatformState>();
}

inline double elapsed_ms(sys::host::Instant since) {
  return std::chrono::duration<double, std::milli>(sim::now() - since).count();
}

}  // namespace enumerate_scene
