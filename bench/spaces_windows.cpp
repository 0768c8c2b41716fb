// The whole windows-per-Space listing (Spaces with kinds, then the windows on
// each Space with their applications and titles) at 4 Spaces and 400 windows
// on the stand-in Mac, with its plausible per-call costs (an attribute read
// 100 µs, a remote token 20 µs, window-server queries 300-1500 µs). Besides the
// real time, "sim_ms" is the platform time the stand-in charged per listing.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "../libs/platform-macos/tests/token_scan.hpp"
#include "macos_sim/control.hpp"
#include "platform_macos/daemon_spaces.hpp"

namespace {

constexpr int kSpaces = 4;
constexpr int kApps = 40;
constexpr int kWindowsPerApp = 10;  // 400 windows

std::string scene() {
    nlohmann::json spaces = nlohmann::json::array();
    for (int s = 1; s <= kSpaces; ++s) spaces.push_back({{"id", s}, {"type", s == kSpaces ? 4 : 0}});
    nlohmann::json apps = nlohmann::json::array();
    std::uint32_t number = 1000;
    for (int a = 0; a < kApps; ++a) {
        nlohmann::json windows = nlohmann::json::array();
        for (int w = 0; w < kWindowsPerApp; ++w, ++number) {
            // Mostly ordinary windows; every tenth a small panel the filter drops.
            const bool panel = w == 9;
            windows.push_back({{"number", number},
                               {"title", "Document " + std::to_string(w) + " of app " + std::to_string(a)},
                               {"spaces", {1 + (a + w) % kSpaces}},
                               {"bounds", {40 * w, 30 * w, panel ? 90 : 900, panel ? 40 : 640}},
                               {"minimized", w == 7}});
        }
        apps.push_back({{"pid", 2000 + a},
                        {"bundle_id", "com.example.app" + std::to_string(a)},
                        {"name", "App " + std::to_string(a)},
                        {"executable", "/Applications/App" + std::to_string(a) + ".app/Contents/MacOS/App"},
                        {"windows", windows}});
    }
    nlohmann::json root = {
        {"displays", {{{"id", 1}, {"uuid", "MAIN-UUID"}, {"main", true}, {"spaces", spaces}, {"current", 1}}}},
        {"apps", apps}};
    return root.dump();
}

void BM_SpacesAndWindowsSnapshot(benchmark::State& state) {
    sim::reset();
    if (auto problem = sim::load_scene_json(scene())) {
        state.SkipWithError(problem->c_str());
        return;
    }
    platform_macos::enumerate::SpaceListingSources sources;
    sources.window_elements = [](pid_t pid, const std::set<std::uint32_t>& wids) {
        return platform_macos::test::token_scan(pid, wids);
    };
    // The daemon hands in the titles of its latest enumeration.
    platform_macos::cgs::KnownTitles known;
    for (const auto& w : sim::windows()) {
        std::string title;
        for (char16_t c : w.title) title.push_back(static_cast<char>(c));  // the scene's titles are ASCII
        known.emplace(std::to_string(w.number), title);
    }
    // The listing logs a few lines per Space and process; keep them off the report.
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    platform_macos::cgs::SpaceKindLog kind_log{"space kind log"};
    std::size_t windows = 0;
    auto sim_total = sim::now() - sim::now();
    for (auto _ : state) {
        const auto start = sim::now();
        auto snapshot = platform_macos::daemon::spaces_and_windows_snapshot(kind_log, true, known, sources);
        sim_total += sim::now() - start;
        windows = 0;
        for (const auto& [space, apps] : snapshot.space_windows) {
            for (const auto& app : apps) windows += app.windows.size();
        }
        benchmark::DoNotOptimize(snapshot);
    }
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(null);
    state.counters["windows_listed"] = static_cast<double>(windows);
    state.counters["sim_ms"] = std::chrono::duration<double, std::milli>(sim_total).count() /
                               static_cast<double>(state.iterations());
}
BENCHMARK(BM_SpacesAndWindowsSnapshot)->Unit(benchmark::kMillisecond);

}  // namespace
