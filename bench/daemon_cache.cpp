// What the switcher does on every show: read all four published snapshots.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform_macos/daemon.hpp"

namespace {

using namespace platform_macos;

// Fills a cache with 60 applications, 400 windows and four spaces. The directory holds
// applications and windows under their ids in one map, 460 entries in all, and a window's entry
// repeats its application's number, 100 + a.
daemon::DaemonCache make_cache(daemon::RequestSender sender) {
    daemon::AppList apps;
    daemon::ActivationDirectory directory;
    // Runs on across applications, so window ids are unique, from 1000 to 1399.
    int window_number = 1000;
    for (int a = 0; a < 60; ++a) {
        switcher_core::raw::RawApp app;
        app.id = "com.example.app" + std::to_string(a);
        app.display_name = "App " + std::to_string(a);
        directory.insert_or_assign(app.id, daemon::ActivationInfo{daemon::ActivationInfo::App{100 + a}});
        // 400 windows spread over 60 applications.
        const int windows = 400 / 60 + (a < 400 % 60 ? 1 : 0);
        for (int w = 0; w < windows; ++w) {
            switcher_core::raw::RawWindow window;
            window.id = std::to_string(window_number);
            window.title = "Document " + std::to_string(window_number) + " - App " + std::to_string(a);
            // Yields 1 to 4, the same ids the space list below uses.
            window.space_id = 1 + static_cast<std::uint64_t>(w % 4);
            directory.insert_or_assign(window.id, daemon::ActivationInfo{daemon::ActivationInfo::Window{
                                                      100 + a, static_cast<std::uint32_t>(window_number)}});
            app.windows.push_back(std::move(window));
            ++window_number;
        }
        apps.push_back(std::move(app));
    }
    daemon::SpaceList spaces;
    for (std::uint64_t id = 1; id <= 4; ++id) {
        cgs::SpaceInfo space;
        space.display_identifier = "Main";
        space.id = id;
        space.is_current = id == 1;
        spaces.push_back(space);
    }
    return daemon::DaemonCache(std::move(sender), std::make_shared<state::PlatformState>(), std::move(apps),
                               std::move(directory), std::move(spaces));
}

void read_all_four(const daemon::DaemonCache& cache) {
    auto apps = cache.snapshot();
    auto directory = cache.directory_snapshot();
    auto spaces = cache.spaces_snapshot();
    auto space_windows = cache.spaces_windows_snapshot();
    benchmark::DoNotOptimize(apps);
    benchmark::DoNotOptimize(directory);
    benchmark::DoNotOptimize(spaces);
    benchmark::DoNotOptimize(space_windows);
}

void BM_ReadAllFourSnapshots(benchmark::State& state) {
    // The receiver is never read here, but the binding keeps it alive until the benchmark returns.
    auto [sender, receiver] = daemon::request_channel();
    const auto cache = make_cache(sender);
    for (auto _ : state) read_all_four(cache);
}
BENCHMARK(BM_ReadAllFourSnapshots);

// The same reads while the daemon replaces all four snapshots in a loop.
void BM_ReadAllFourSnapshotsWhilePublishing(benchmark::State& state) {
    auto [sender, receiver] = daemon::request_channel();
    const auto cache = make_cache(sender);
    // Taken before the thread starts, these serve as fixed sources, so every published copy has
    // the same content.
    const auto apps = cache.snapshot();
    const auto directory = cache.directory_snapshot();
    const auto spaces = cache.spaces_snapshot();
    std::atomic<bool> stop{false};
    // The thread captures locals by reference, so it must be joined before they go out of scope.
    std::thread publisher([&] {
        const auto& locks = cache.locks();
        // Relaxed order is enough because the flag guards no other data.
        while (!stop.load(std::memory_order_relaxed)) {
            locks.apps->store(std::make_shared<const daemon::AppList>(*apps));
            locks.directory->store(std::make_shared<const daemon::ActivationDirectory>(*directory));
            locks.spaces->store(std::make_shared<const daemon::SpaceList>(*spaces));
            locks.space_windows->store(std::make_shared<const daemon::SpaceWindows>());
        }
    });
    for (auto _ : state) read_all_four(cache);
    // The flag must be set before the join, or the publisher would loop forever. Destroying a
    // thread that was not joined would end the program.
    stop.store(true);
    publisher.join();
}
// Measures by wall clock, since CPU time would leave out any time the reader spends blocked.
BENCHMARK(BM_ReadAllFourSnapshotsWhilePublishing)->UseRealTime();

}  // namespace
