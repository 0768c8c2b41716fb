/*
 * Prints what one enumeration finds after the simulator is reset: the elapsed time by the
 * simulator's clock, the apps with their windows, and the activation directory. It asserts
 * nothing, so the result is meant to be read on stderr.
 */
#include <gtest/gtest.h>
#include <macos_sim/control.hpp>
#include <platform_macos/enumerate.hpp>
#include <iostream>
using namespace platform_macos;
TEST(Explore, Default) {
  sim::reset();
  auto t0 = sim::now();
  auto snap = enumerate::enumerate_inner();
  auto t1 = sim::now();
  std::cerr << "sim ms " << std::chrono::duration<double, std::milli>(t1 - t0).count() << "\n";
  for (auto& a : snap.apps) {
    std::cerr << a.id << " '" << a.display_name << "' icon=" << (a.icon.is_none() ? "none" : "some") << " exe=" << a.executable_name.value_or("-") << "\n";
    for (auto& w : a.windows) std::cerr << "   " << w.id << " '" << w.title << "' space=" << (w.space_id ? std::to_string(*w.space_id) : "-") << " min=" << w.minimized << " hint=" << (w.launch_profile_hint ? w.launch_profile_hint->profile_directory : "-") << "\n";
  }
  // Shows only which alternative each value holds, as its index.
  for (auto& [k, v] : snap.activation_directory()) std::cerr << k << " -> " << v.value.index() << "\n";
}
