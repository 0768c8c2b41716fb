// Navigation, search and tab attachment on a busy desktop: 60 applications,
// 400 windows and 2,000 browser tabs. Budgets: one `next` under 2 us, one
// search keystroke under 1 ms, attaching 2,000 tabs under 1 ms.

#include <benchmark/benchmark.h>

#include <string>

#include "busy_desktop.hpp"
#include "switcher_core/state.hpp"

namespace {

using namespace busy_desktop;
using state::SwitcherState;

void check_scene(benchmark::State& st, const tabs::TabMap& map) {
    std::size_t tab_count = 0;
    for (const auto& [id, leaves] : map) tab_count += leaves.size();
    if (tab_count != browser_windows * tabs_per_window) st.SkipWithError("scene lost tabs");
    st.counters["tabs"] = double(tab_count);
}

void BM_Next(benchmark::State& st) {
    const tabs::TabMap map = make_tab_map();
    check_scene(st, map);
    SwitcherState s(build_root());
    s.set_row_tabs(map);
    for (auto _ : st) {
        s.next();
        benchmark::DoNotOptimize(s.visible_path().data());
    }
}
BENCHMARK(BM_Next);

// Moving among a browser's windows, each of which carries its tabs.
void BM_NextInBrowserWindows(benchmark::State& st) {
    const tabs::TabMap map = make_tab_map();
    SwitcherState s(build_root());
    s.set_row_tabs(map);
    s.expand();
    for (auto _ : st) {
        s.next();
        benchmark::DoNotOptimize(s.visible_path().data());
    }
}
BENCHMARK(BM_NextInBrowserWindows);

// One typed character: the query grows and the rows are rebuilt.
void BM_SearchKeystroke(benchmark::State& st) {
    const auto layout = static_cast<raw::SearchLayout>(st.range(0));
    const std::string query = st.range(1) == 0 ? "" : st.range(1) == 1 ? "i" : "mail inb";
    SwitcherState s(build_root());
    s.search_layout = layout;
    s.search_tabs = make_tab_map();
    for (auto _ : st) {
        s.search = query;
        s.refresh_search();
        benchmark::DoNotOptimize(s.visible_path().data());
    }
    st.counters["results"] = double(s.visible_path()[0].entries.size());
}
BENCHMARK(BM_SearchKeystroke)
    ->ArgNames({"layout", "query"})
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);

// Installing a fresh listing's 2,000 tab leaves under their windows.
void BM_AttachTabs(benchmark::State& st) {
    const tabs::TabMap map = make_tab_map();
    const SwitcherState fresh(build_root());
    for (auto _ : st) {
        st.PauseTiming();
        SwitcherState s = fresh;
        tabs::TabMap copy = map;
        st.ResumeTiming();
        s.set_row_tabs(std::move(copy));
        benchmark::DoNotOptimize(s.visible_path().data());
        st.PauseTiming();
        {
            SwitcherState dropped = std::move(s);
        }
        st.ResumeTiming();
    }
}
BENCHMARK(BM_AttachTabs)->Unit(benchmark::kMicrosecond);

// From listing text to the tab map: parse, group, match and make leaves.
void BM_TabMapFromListing(benchmark::State& st) {
    for (auto _ : st) benchmark::DoNotOptimize(make_tab_map());
}
BENCHMARK(BM_TabMapFromListing)->Unit(benchmark::kMicrosecond);

}  // namespace
