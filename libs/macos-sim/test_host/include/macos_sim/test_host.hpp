#pragma once
// Host services for programs that test over the stand-in Mac: its simulated
// clock, its child processes and a main queue the tests drain. Test programs
// link `macos_sim_gtest_main`, which installs them before the first test;
// other programs (benchmarks, fuzz targets) call `install` at start.

#include <cstddef>

#include "macos_sys/host/main_queue.hpp"

namespace sim::test_host {

// Installs the services with the calling thread as the main thread; once per process.
void install();

// The main queue; tasks wait on it until the main thread drains it.
sys::host::DrainedMainQueue& main_queue();

// Runs what waits for the main thread (main-queue tasks, workspace
// notifications, accessibility observer callbacks) until nothing is left;
// returns how many tasks ran. Main thread only.
std::size_t drain_main_queue();

}  // namespace sim::test_host
