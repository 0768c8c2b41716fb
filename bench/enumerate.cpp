// One full enumeration on the stand-in Mac, whose calls charge plausible
// costs to its simulated clock: the wall time is what the enumeration code
// itself costs here; "platform_ms" is the time the same calls would take
// on a Mac (the simulated clock's advance per enumeration).
//
// "cold": the first enumeration of a process (empty element, candidate-id and
// icon caches); "warm": a later one (the daemon's steady state).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <string>

#include <macos_sim/control.hpp>
#include <nlohmann/json.hpp>

#include "platform_macos/enumerate.hpp"
#include "platform_macos/state.hpp"

namespace {

using nlohmann::json;
namespace enumerate = platform_macos::enumerate;

// 60 applications, 400 windows, 4 Spaces (1 current); every fifth window
// minimized; two Chromium-family browsers with profile arguments; one
// process without a bundle identifier.
std::string large_scene() {
  json apps = json::array();
  int number = 1000;
  for (int i = 0; i < 60; ++i) {
    const int pid = 20000 + i;
    const int windows = 400 / 60 + (i < 400 % 60 ? 1 : 0);
    const std::string name = "App " + std::to_string(i);
    json a = {{"pid", pid},
              {"bundle_id", i == 59 ? json(nullptr) : json("com.example.app" + std::to_string(i))},
              {"name", name},
              {"executable", "/Applications/" + name + ".app/Contents/MacOS/app"},
              {"icon", {{"color", "#336699"}, {"width", 256}, {"height", 256}}},
              {"windows", json::array()}};
    if (i != 59) a["bundle_path"] = "/Applications/" + name + ".app";
    if (i < 2) {
      a["bundle_id"] = i == 0 ? "com.google.Chrome" : "com.brave.Browser";
      a["args"] = {"--profile-directory=Profile " + std::to_string(i + 1), "--user-data-dir=/Users/a/data"};
    }
    for (int k = 0; k < windows; ++k, ++number) {
      a["windows"].push_back({{"number", number},
                              {"title", name + " window " + std::to_string(k)},
                              {"bounds", {40 + k * 10, 40 + k * 10, 900, 700}},
                              {"spaces", {1 + (number % 4)}},
                              {"minimized", number % 5 == 0}});
    }
    apps.push_back(a);
  }
  json scene = {
      {"displays",
       json::array({{{"id", 1},
                     {"uuid", "37D8832A-2D66-02CA-B9F7-8F30A301B230"},
                     {"frame", {0, 0, 1728, 1117}},
                     {"scale", 2},
                     {"main", true},
                     {"spaces", json::array({{{"id", 1}, {"type", 0}},
                                             {{"id", 2}, {"type", 0}},
                                             {{"id", 3}, {"type", 0}},
                                             {{"id", 4}, {"type", 4}}})},
                     {"current", 1}}})},
      {"apps", apps},
      {"permissions", {{"accessibility", true}, {"screen_recording", true}, {"input_monitoring", "granted"}}}};
  return scene.dump();
}

// Diagnostic lines go to standard error; keep them out of the report.
struct QuietStderr {
  QuietStderr() {
    std::fflush(stderr);
    saved = dup(2);
    FILE* null = std::fopen("/dev/null", "w");
    dup2(fileno(null), 2);
    std::fclose(null);
  }
  ~QuietStderr() {
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
  }
  int saved;
};

void run(benchmark::State& state, bool large, bool warm) {
  sim::reset();
  if (large) {
    if (auto problem = sim::load_scene_json(large_scene())) {
      state.SkipWithError(problem->c_str());
      return;
    }
  }
  QuietStderr quiet;
  auto platform = std::make_unique<platform_macos::state::PlatformState>();
  if (warm) benchmark::DoNotOptimize(enumerate::enumerate_inner(*platform));
  double platform_ms = 0;
  std::size_t windows = 0;
  for (auto _ : state) {
    if (!warm) {
      // A cold enumeration starts from the state a new program has.
      state.PauseTiming();
      platform = std::make_unique<platform_macos::state::PlatformState>();
      state.ResumeTiming();
    }
    const auto start = sim::now();
    auto snapshot = enumerate::enumerate_inner(*platform);
    platform_ms += std::chrono::duration<double, std::milli>(sim::now() - start).count();
    windows = 0;
    for (const auto& a : snapshot.apps) windows += a.windows.size();
    benchmark::DoNotOptimize(snapshot);
  }
  state.counters["platform_ms"] = benchmark::Counter(platform_ms, benchmark::Counter::kAvgIterations);
  state.counters["windows"] = static_cast<double>(windows);
}

void BM_EnumerateDefaultScene(benchmark::State& state) { run(state, false, state.range(0) != 0); }
void BM_EnumerateLargeScene(benchmark::State& state) { run(state, true, state.range(0) != 0); }

}  // namespace

BENCHMARK(BM_EnumerateDefaultScene)->ArgName("warm")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnumerateLargeScene)->ArgName("warm")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
