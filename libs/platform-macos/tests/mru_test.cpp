/*
 * Exercises the recorded histories behind the most-recently-used order: which app was frontmost
 * and which window was last used. The record functions write into a Histories object, the sort
 * functions read it, and the tests look inside through lock(). Separate cases cover the size
 * limit, duplicates, the log lines and the frontmost app of a simulated desktop. The last test
 * runs recording and sorting from several threads and then checks the limits and uniqueness.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "macos_sim/control.hpp"
#include "platform_macos/enumerate_mru.hpp"
#include "sim_support.hpp"

namespace platform_macos::enumerate {
namespace {

using Ids = std::vector<std::string>;

// Each case starts from empty histories of its own.
class MruHistories : public testing::Test {
protected:
    Histories histories;
};

// Builds an app that carries nothing but the ids that the sorts look at.
RawApp app(std::string id, Ids window_ids = {}) {
    RawApp a;
    a.id = std::move(id);
    for (auto& w : window_ids) {
        RawWindow win;
        win.id = std::move(w);
        a.windows.push_back(std::move(win));
    }
    return a;
}

TEST_F(MruHistories, RecordFrontmostKeepsEachAppOnceMostRecentFirstAndAtMost64) {
    record_frontmost(histories, "a");
    record_frontmost(histories, "b");
    record_frontmost(histories, "a");
    EXPECT_EQ(*histories.mru.lock(), (Ids{"a", "b"}));

    Histories full;
    // These are 65 different ids, one more than the history holds, so exactly one has to go.
    for (int i = 0; i < 65; ++i) record_frontmost(full, "app" + std::to_string(i));
    {
        // The inner block ends this locked access before record_frontmost needs the same history
        // again.
        auto history = full.mru.lock();
        ASSERT_EQ(history->size(), 64u);
        EXPECT_EQ(history->front(), "app64");
        EXPECT_EQ(history->back(), "app1");  // app0, the oldest, was pushed out
    }
    // An application already present moves to the front; nothing else is lost.
    record_frontmost(full, "app1");
    // app1 was the last entry. Moving it to the front keeps the size at 64 and leaves app2 at the
    // end.
    auto history = full.mru.lock();
    EXPECT_EQ(history->size(), 64u);
    EXPECT_EQ(history->front(), "app1");
    EXPECT_EQ(history->back(), "app2");
}

TEST_F(MruHistories, SortByMruPutsKnownAppsFirst) {
    record_frontmost(histories, "x");
    record_frontmost(histories, "y");
    std::vector<RawApp> apps = {app("a"), app("x"), app("b"), app("y")};
    sort_by_mru(histories, apps);
    Ids order;
    for (const auto& a : apps) order.push_back(a.id);
    // y was recorded after x and so leads; a and b were never recorded and follow in their given
    // order.
    EXPECT_EQ(order, (Ids{"y", "x", "a", "b"}));
}

TEST_F(MruHistories, RecordLastWindowLogsAndKeepsOnePairPerWindow) {
    auto lines = test::stderr_lines([&] {
        record_last_window_for_app(histories, "com.example.A", "42");
        record_last_window_for_app(histories, "pid:77", "42");
        record_last_window_for_app(histories, "com.example.A", "ax:12:0");
    });
    EXPECT_EQ(lines, (Ids{
                         "korvel[window-mru]: recording last window for app_id=\"com.example.A\" -> window_id=\"42\"",
                         "korvel[window-mru]: recording last window for app_id=\"pid:77\" -> window_id=\"42\"",
                         "korvel[window-mru]: recording last window for app_id=\"com.example.A\" -> window_id=\"ax:12:0\"",
                     }));
    // The focus history is unique by window id. The second record of window 42 replaces the pair
    // from com.example.A with one for pid:77, and the third puts ax:12:0 in front.
    EXPECT_EQ(*histories.window_focus.lock(),
              (WindowFocusHistory{{"com.example.A", "ax:12:0"}, {"pid:77", "42"}}));
    // This map is keyed by app instead, so the third record overwrites the window kept for
    // com.example.A.
    EXPECT_EQ(*histories.window_mru.lock(), (WindowMruHistory{{"com.example.A", "ax:12:0"}, {"pid:77", "42"}}));
}

TEST_F(MruHistories, FocusHistoryKeeps64PairsWhileTheWindowMapKeepsEveryApp) {
    // Each record writes a log line to stderr; capturing it keeps 70 of them out of the test
    // output.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 70; ++i) {
        record_last_window_for_app(histories, "app" + std::to_string(i), std::to_string(1000 + i));
    }
    testing::internal::GetCapturedStderr();
    auto focus = *histories.window_focus.lock();
    // Stops the test on a wrong size, since front() and back() on an empty history would be
    // undefined. Of the 70 records the oldest six, app0 to app5, are gone.
    ASSERT_EQ(focus.size(), 64u);
    EXPECT_EQ(focus.front(), (std::pair<std::string, std::string>{"app69", "1069"}));
    EXPECT_EQ(focus.back(), (std::pair<std::string, std::string>{"app6", "1006"}));
    EXPECT_EQ(histories.window_mru.lock()->size(), 70u);
}

TEST_F(MruHistories, WindowsSortByFocusRecency) {
    testing::internal::CaptureStderr();
    record_last_window_for_app(histories, "A", "3");
    record_last_window_for_app(histories, "B", "9");
    record_last_window_for_app(histories, "A", "2");
    testing::internal::GetCapturedStderr();
    // Newest first, the windows were 2, 9, 3. App A therefore becomes 2, 3, 1 and B becomes 9, 8.
    std::vector<RawApp> apps = {app("A", {"1", "2", "3"}), app("B", {"8", "9"})};
    sort_windows_by_focus_recency(histories, apps);
    Ids a, b;
    for (const auto& w : apps[0].windows) a.push_back(w.id);
    for (const auto& w : apps[1].windows) b.push_back(w.id);
    EXPECT_EQ(a, (Ids{"2", "3", "1"}));
    EXPECT_EQ(b, (Ids{"9", "8"}));
}

TEST_F(MruHistories, FrontmostAppIdFollowsTheWorkspaceButNeverNamesKorvel) {
    sim::reset();
    auto problem = sim::load_scene_json(R"({
      "displays": [{"id": 1, "uuid": "U", "main": true, "spaces": [{"id": 1}]}],
      "apps": [
        {"pid": 901, "bundle_id": "com.example.notes", "name": "Notes",
         "windows": [{"number": 11, "title": "Note"}]},
        {"pid": 902, "name": "script", "windows": [{"number": 12, "title": "Out"}]}
      ]
    })");
    // A loaded scene gives an empty result; otherwise the returned text says what was wrong and
    // becomes the failure message.
    ASSERT_FALSE(problem) << *problem;
    sim::activate_app(901);
    EXPECT_EQ(frontmost_app_id(), "com.example.notes");
    // This app has no bundle id in the scene, so its process id forms the identifier.
    sim::activate_app(902);
    EXPECT_EQ(frontmost_app_id(), "pid:902");
    // With the test's own process in front the answer is empty, not the previously active app.
    sim::activate_app(sim::self_pid());
    EXPECT_EQ(frontmost_app_id(), std::nullopt);
}

// Writers and readers from several threads: each history stays consistent.
TEST(MruHistoriesThreads, ConcurrentRecordsAndSortsKeepInvariants) {
    Histories histories;
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The
        // histories are captured by reference, which holds because the threads are joined before
        // this function returns.
        threads.emplace_back([t, &histories] {
            for (int i = 0; i < 200; ++i) {
                // In 200 steps each thread passes through all 80 ids, more than the history keeps,
                // so entries are pushed out while other threads record and sort. The offset of 7
                // makes the threads work on different but overlapping ids.
                const std::string id = "app" + std::to_string((t * 7 + i) % 80);
                record_frontmost(histories, id);
                record_last_window_for_app(histories, id, std::to_string(i % 90));
                // The app list belongs to one thread; only the histories are shared.
                std::vector<RawApp> apps = {app(id, {"1", "2", std::to_string(i % 90)}), app("other")};
                sort_by_mru(histories, apps);
                sort_windows_by_focus_recency(histories, apps);
            }
        });
    }
    // All threads must have ended before the capture is closed and the final state is read.
    for (auto& th : threads) th.join();
    testing::internal::GetCapturedStderr();
    auto history = *histories.mru.lock();
    EXPECT_LE(history.size(), kHistoryLimit);
    // The set drops duplicates, so equal sizes prove that each app appears once.
    EXPECT_EQ(std::set<std::string>(history.begin(), history.end()).size(), history.size());
    auto focus = *histories.window_focus.lock();
    EXPECT_LE(focus.size(), kHistoryLimit);
    // Only window ids have to be unique here; one app may own several pairs.
    std::set<std::string> windows;
    for (const auto& p : focus) windows.insert(p.second);
    EXPECT_EQ(windows.size(), focus.size());
}

}  // namespace
}  // namespace platform_macos::enumerate
