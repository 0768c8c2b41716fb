// Readers on other threads while the daemon publishes in a loop: every
// snapshot they get is whole, and no snapshot goes back in time.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "daemon_fixture.hpp"

namespace {

using namespace platform_macos;
using namespace daemon_fixture;
using switcher_core::raw::RawApp;
using switcher_core::raw::RawWindow;

constexpr int kApps = 12;
constexpr int kWindowsPerApp = 8;
// With the enumeration made at startup, this many focus events take the generation to 301, the
// value expected at the end of the test.
constexpr int kPublishes = 300;

// Every value of one publish carries its generation: names, titles, pids,
// display identifiers. A mix of generations inside one value would be a
// half-published state.
std::vector<RawApp> apps_of(int generation) {
    std::vector<RawApp> apps;
    for (int a = 0; a < kApps; ++a) {
        RawApp app;
        app.id = "com.example.app" + std::to_string(a);
        app.display_name = std::to_string(generation);
        for (int w = 0; w < kWindowsPerApp; ++w) {
            RawWindow window;
            // Ids run from 1000 to 1095 without a repeat (app 11, window 7 gives 1000 + 88 + 7)
            // and stay the same in every generation, so only the titles tell two publishes apart.
            window.id = std::to_string(1000 + a * kWindowsPerApp + w);
            window.title = std::to_string(generation);
            app.windows.push_back(window);
        }
        apps.push_back(app);
    }
    return apps;
}

// The generation of a value, or -1 when its parts disagree.
int generation_of(const daemon::AppList& apps) {
    // The size check comes first because front() on an empty list is undefined; an empty list
    // therefore counts as -1.
    if (apps.size() != kApps) return -1;
    const std::string& g = apps.front().display_name;
    for (const auto& app : apps) {
        if (app.display_name != g || app.windows.size() != kWindowsPerApp) return -1;
        for (const auto& window : app.windows) {
            if (window.title != g) return -1;
        }
    }
    return std::stoi(g);
}

int generation_of(const daemon::ActivationDirectory& directory) {
    // The directory holds one entry per application, with the generation stored as its pid. The
    // empty directory the cache starts with gives -1.
    if (directory.size() != kApps) return -1;
    const int g = std::get<enumerate::ActivationInfo::App>(directory.begin()->second.value).pid;
    for (const auto& [id, info] : directory) {
        const auto* app = std::get_if<enumerate::ActivationInfo::App>(&info.value);
        if (!app || app->pid != g) return -1;
    }
    return g;
}

int generation_of(const daemon::SpaceList& spaces) {
    // Four is the number of Spaces the test's source produces, ids 1 to 4.
    if (spaces.size() != 4) return -1;
    for (const auto& space : spaces) {
        if (space.display_identifier != spaces.front().display_identifier) return -1;
    }
    return std::stoi(spaces.front().display_identifier);
}

int generation_of(const daemon::SpaceWindows& map) {
    if (map.size() != 4) return -1;
    // A first list that is itself mixed gives -1 here. The result is then -1 either way: the other
    // lists differ from it, or they are -1 too.
    const auto first = generation_of(map.begin()->second);
    for (const auto& [space, apps] : map) {
        if (generation_of(apps) != first) return -1;
    }
    return first;
}

TEST(DaemonCacheThreads, ReadersNeverSeeAHalfPublishedState) {
    std::atomic<int> generation{0};
    daemon::Sources sources{
        [&] {
            // fetch_add returns the old value, so the first enumeration is generation 1; 0 is left
            // for the list the cache is built with.
            const int g = generation.fetch_add(1) + 1;
            enumerate::WindowSnapshot snapshot;
            snapshot.apps = apps_of(g);
            for (const auto& app : snapshot.apps) {
                snapshot.activation.emplace(app.id, enumerate::ActivationTarget{enumerate::ActivationTarget::App{g}});
            }
            return snapshot;
        },
        [&](bool include_windows, const daemon::KnownTitles&) {
            // Only read here, never advanced: enumerations alone move the counter, and the Spaces
            // carry the number of the latest one.
            const int g = generation.load();
            daemon::SpacesAndWindows out;
            for (std::uint64_t id = 1; id <= 4; ++id) {
                cgs::SpaceInfo space;
                space.display_identifier = std::to_string(g);
                space.id = id;
                out.spaces.push_back(space);
                // Without include_windows the map stays empty, which generation_of reports as -1.
                if (include_windows) out.space_windows[id] = apps_of(g);
            }
            return out;
        },
    };

    testing::internal::CaptureStderr();  // one refresh line per publish
    auto [sender, receiver] = daemon::request_channel();
    // Held in an optional so that the test can destroy the cache, and the sender given to it,
    // before joining the daemon thread.
    std::optional<daemon::DaemonCache> cache;
    cache.emplace(sender, std::make_shared<state::PlatformState>(), apps_of(0), daemon::ActivationDirectory{},
                  daemon::SpaceList{});
    // Set before the thread is started, so the daemon cannot begin with the flag still false.
    cache->spaces_layer_flag()->store(true);
    std::thread daemon_thread = daemon::spawn(std::move(receiver), *cache, sources);
    // Readers may start only after the first publish. Until then the directory and the Space list
    // are empty, and each read of them would be counted as torn.
    if (!sender.wait_for_receiver_waits(1, kPatience)) {
        // Stop the daemon before failing: a joinable thread must not be destroyed.
        cache.reset();
        { auto drop = std::move(sender); }
        daemon_thread.join();
        testing::internal::GetCapturedStderr();
        FAIL() << "the daemon never waited for a request";
    }

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<int> backwards{0};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        // Each reader works on its own copy of the cache, while the counters and the stop flag are
        // shared by reference; the joins below keep those alive long enough.
        readers.emplace_back([&, reader_cache = *cache] {
            // Zero is below every published generation, so the first read never counts as a step
            // back.
            int last[4] = {0, 0, 0, 0};
            while (!stop.load()) {
                // The four snapshots are taken one after another and may belong to different
                // publishes: 7, 7, 8, 8 is fine. Each is compared only with the previous one of
                // its own kind.
                const int now[4] = {generation_of(*reader_cache.snapshot()),
                                    generation_of(*reader_cache.directory_snapshot()),
                                    generation_of(*reader_cache.spaces_snapshot()),
                                    generation_of(*reader_cache.spaces_windows_snapshot())};
                for (int i = 0; i < 4; ++i) {
                    // A torn read leaves last alone, so the next whole one is still compared with
                    // the last good value: 5, -1, 4 counts one torn and one backwards.
                    if (now[i] < 0) {
                        torn.fetch_add(1);
                    } else {
                        // Equal values are normal, as a reader can poll several times between two
                        // publishes.
                        if (now[i] < last[i]) backwards.fetch_add(1);
                        last[i] = now[i];
                    }
                }
                reads.fetch_add(1);
            }
        });
    }

    for (int i = 0; i < kPublishes; ++i) {
        cache->send(daemon::DaemonRequest{daemon::DaemonRequest::Event{"focus", 1}});
    }
    std::promise<activation::Result> reply;
    // The future has to be taken before the promise is moved into the request, since a moved-from
    // promise has no shared state.
    auto answer = reply.get_future();
    cache->send(daemon::DaemonRequest{daemon::DaemonRequest::Activate{"x", std::move(reply)}});
    // Waiting for the answer also keeps the readers running through all publishes; stopping right
    // after the sends could end them while events are still queued.
    EXPECT_FALSE(answer.get());  // unknown id; every publish before it is done

    stop.store(true);
    for (auto& reader : readers) reader.join();

    // One enumeration at startup plus one for each of the 300 events. The activation request must
    // not cause another.
    const int final_generation = kPublishes + 1;
    EXPECT_EQ(generation.load(), final_generation);
    EXPECT_EQ(generation_of(*cache->snapshot()), final_generation);
    EXPECT_EQ(generation_of(*cache->directory_snapshot()), final_generation);
    EXPECT_EQ(generation_of(*cache->spaces_snapshot()), final_generation);
    EXPECT_EQ(generation_of(*cache->spaces_windows_snapshot()), final_generation);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(backwards.load(), 0);
    // Zero torn and zero backwards would also hold if no reader had completed a pass.
    EXPECT_GT(reads.load(), 0);

    // The cache and the sender both go before the join, which would otherwise wait for a daemon
    // that can still receive requests.
    cache.reset();
    { auto drop = std::move(sender); }
    daemon_thread.join();
    // Read after the join, when the daemon can write no more lines. The 300 matches with
    // coalesced=1 show that no two events were merged into one refresh.
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines_with(log, "korvel[refresh]: trigger=event(focus) coalesced=1 took=").size(),
              static_cast<std::size_t>(kPublishes));
}

}  // namespace
