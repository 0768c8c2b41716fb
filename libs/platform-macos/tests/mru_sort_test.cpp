/*
 * Checks the pure ordering functions, which take the history as an argument, so no lock or
 * recorded state is involved. Apps are ordered by a history of app ids, windows by a history of
 * app and window pairs, and one function moves a single window to the front. Small tables pin down
 * the named cases. A randomized test then compares both sorts with a slow reference built on
 * std::stable_sort.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <string>
#include <vector>

#include "platform_macos/enumerate_mru.hpp"

namespace platform_macos::enumerate {
namespace {

RawWindow win(std::string id) {
    RawWindow w;
    w.id = std::move(id);
    return w;
}

// The ids are taken by value so that each string can be moved into its window.
RawApp app(std::string id, std::vector<std::string> window_ids = {}) {
    RawApp a;
    a.id = std::move(id);
    for (auto& w : window_ids) a.windows.push_back(win(std::move(w)));
    return a;
}

std::vector<std::string> ids(const std::vector<RawApp>& apps) {
    std::vector<std::string> out;
    for (const auto& a : apps) out.push_back(a.id);
    return out;
}

std::vector<std::string> ids(const std::vector<RawWindow>& windows) {
    std::vector<std::string> out;
    for (const auto& w : windows) out.push_back(w.id);
    return out;
}

using Ids = std::vector<std::string>;

TEST(MruSortUsing, KnownFirstInHistoryOrderUnknownKeepEnumerationOrder) {
    struct Case {
        Ids enumerated;
        MruHistory history;
        Ids expected;
    };
    // Ids in the history come first in its order, and the rest follow as enumerated. For x, a, y,
    // b with history b, a the result is b, a, x, y. History ids that match no app, such as z and
    // q, add nothing.
    const std::vector<Case> cases = {
        {{"a", "b", "c"}, {}, {"a", "b", "c"}},
        {{"a", "b", "c"}, {"c", "a"}, {"c", "a", "b"}},
        {{"x", "a", "y", "b"}, {"b", "a"}, {"b", "a", "x", "y"}},
        {{"a", "b"}, {"z", "q"}, {"a", "b"}},
        // Two processes of one bundle share the id and keep their order.
        {{"dup", "other", "dup"}, {"dup"}, {"dup", "dup", "other"}},
    };
    for (const auto& c : cases) {
        std::vector<RawApp> apps;
        for (std::size_t i = 0; i < c.enumerated.size(); ++i) {
            apps.push_back(app(c.enumerated[i]));
            // The display name records the enumeration index, the only thing that tells two apps
            // with the same id apart after sorting.
            apps.back().display_name = std::to_string(i);
        }
        sort_by_mru_using(apps, c.history);
        EXPECT_EQ(ids(apps), c.expected);
        // The two "dup" apps started at 0 and 2, and must stay in that order while "other" from
        // index 1 moves behind them.
        if (c.enumerated[0] == "dup") {
            EXPECT_EQ(apps[0].display_name, "0");
            EXPECT_EQ(apps[1].display_name, "2");
        }
    }
}

TEST(MruSortUsing, WindowsFollowFocusHistoryWhateverTheRecordedApp) {
    std::vector<RawApp> apps = {app("A", {"1", "2", "3", "4"}), app("B", {"7", "8"})};
    // The pair for window 3 names B: application ids are not compared.
    const WindowFocusHistory history = {{"B", "3"}, {"B", "8"}, {"A", "2"}, {"X", "99"}};
    // By window id the history ranks 3, 8, 2, 99. App A therefore shows 3 and 2, then the unknown
    // 1 and 4 in their old order; B shows 8 before 7. The apps themselves are not reordered.
    sort_windows_by_focus_recency_using(apps, history);
    EXPECT_EQ(ids(apps[0].windows), (Ids{"3", "2", "1", "4"}));
    EXPECT_EQ(ids(apps[1].windows), (Ids{"8", "7"}));
}

// Histories that name an id twice, ids absent from them and windows already
// in order, checked against the plain rule: by the position of each id's
// first appearance in the history, the unknown last, ties in the given order.
TEST(MruSortUsing, MatchesFirstAppearanceOrderOnMixedHistories) {
    // The scan returns the first match, so a repeated id counts at its earliest place. An unknown
    // id gets the history's size, one past the last valid index, and so sorts behind every known
    // one. The id_of parameter lets the same code read plain ids and pairs.
    const auto rank = [](const auto& history, const std::string& id, auto id_of) {
        for (std::size_t i = 0; i < history.size(); ++i)
            if (id_of(history[i]) == id) return i;
        return history.size();
    };
    // The fixed seed repeats the same draws on each run, so a reported round number can be
    // reproduced.
    std::mt19937 engine(27);
    const auto random = [&] { return static_cast<unsigned>(engine()); };
    for (int round = 0; round < 200; ++round) {
        // The small ranges are deliberate: with app ids from 0 to 7 and window ids from 0 to 11,
        // duplicates and matches with the history come up often.
        const auto pick = [&](unsigned n) { return std::to_string(random() % n); };
        std::vector<RawApp> apps;
        const unsigned app_count = random() % 6;
        for (unsigned a = 0; a < app_count; ++a) {
            Ids windows;
            const unsigned window_count = random() % 8;
            for (unsigned w = 0; w < window_count; ++w) windows.push_back(pick(12));
            apps.push_back(app(pick(8), windows));
            apps.back().display_name = std::to_string(a);
        }
        MruHistory mru;
        for (unsigned n = random() % 10; n > 0; --n) mru.push_back(pick(8));
        WindowFocusHistory focus;
        for (unsigned n = random() % 14; n > 0; --n) focus.emplace_back(pick(8), pick(12));

        // The copy must be taken before the functions under test change apps in place.
        std::vector<RawApp> expected = apps;
        std::stable_sort(expected.begin(), expected.end(), [&](const RawApp& x, const RawApp& y) {
            const auto id = [](const std::string& s) { return s; };
            return rank(mru, x.id, id) < rank(mru, y.id, id);
        });
        for (RawApp& a : expected) {
            std::stable_sort(a.windows.begin(), a.windows.end(), [&](const RawWindow& x, const RawWindow& y) {
                const auto id = [](const auto& pair) { return pair.second; };
                return rank(focus, x.id, id) < rank(focus, y.id, id);
            });
        }

        sort_by_mru_using(apps, mru);
        sort_windows_by_focus_recency_using(apps, focus);
        // This must be an assertion that stops the test, because the loop below indexes both
        // vectors with one counter.
        ASSERT_EQ(apps.size(), expected.size());
        for (std::size_t a = 0; a < apps.size(); ++a) {
            // Comparing the original index, not the id, also catches two apps with equal ids that
            // swapped places.
            EXPECT_EQ(apps[a].display_name, expected[a].display_name) << "round " << round;
            EXPECT_EQ(ids(apps[a].windows), ids(expected[a].windows)) << "round " << round;
        }
    }
}

TEST(MruFloatLastWindow, MovesOnlyAKnownWindowThatIsNotFirst) {
    struct Case {
        Ids windows;
        std::optional<std::string> last;
        Ids expected;
    };
    // The other windows keep their relative order: floating 3 in 1, 2, 3 gives 3, 1, 2, where a
    // plain swap would give 3, 2, 1. No last window, an unknown one and an empty list leave the
    // input as it is.
    const std::vector<Case> cases = {
        {{"1", "2", "3"}, std::nullopt, {"1", "2", "3"}},
        {{"1", "2", "3"}, "9", {"1", "2", "3"}},
        {{"1", "2", "3"}, "1", {"1", "2", "3"}},
        {{"1", "2", "3"}, "3", {"3", "1", "2"}},
        {{"1", "2", "3", "4"}, "2", {"2", "1", "3", "4"}},
        {{}, "1", {}},
    };
    for (const auto& c : cases) {
        std::vector<RawWindow> windows;
        for (const auto& id : c.windows) windows.push_back(win(id));
        float_last_window_to_front(windows, c.last);
        EXPECT_EQ(ids(windows), c.expected);
    }
}

}  // namespace
}  // namespace platform_macos::enumerate
