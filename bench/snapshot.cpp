// The snapshot sent to the overlay after every key press, on a busy desktop
// (60 applications, 400 windows, 2,000 browser tabs). Budget: with the
// session's icons already sent, one snapshot built and serialised in under
// 0.5 ms.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "busy_desktop.hpp"
#include "switcher/dto.hpp"
#include "switcher_core/state.hpp"

namespace {

using namespace busy_desktop;
using state::SwitcherState;
using switcher::dto::IconCache;
using switcher::dto::PreviewState;

SwitcherState busy_session() {
    SwitcherState s(build_root(apps_with_icons()));
    s.set_row_tabs(make_tab_map(apps_with_icons()));
    return s;
}

std::size_t entry_count(const SwitcherState& s) {
    std::size_t n = 0;
    for (const auto& frame : s.visible_path()) n += frame.entries.size();
    return n;
}

// Visits every application once, so each icon on the way has been sent.
void send_all_icons(SwitcherState& s, IconCache& icons) {
    for (std::size_t i = 0; i <= static_cast<std::size_t>(app_count); ++i) {
        (void)switcher::dto::state_to_dto(s, icons, PreviewState::unavailable());
        s.next_including_pinned();
    }
}

// The payload as a key press writes it: straight from the session, into a
// buffer kept from one snapshot to the next as the worker's thread keeps it.
const std::string& snapshot_text(const SwitcherState& s, IconCache& icons) {
    static std::string text;
    text.clear();
    (void)switcher::dto::append_state_json(text, s, icons, PreviewState::unavailable());
    return text;
}

// The budgeted case: a browser selected, its 25 windows (each carrying its
// tabs) in the row below.
void BM_Snapshot(benchmark::State& st) {
    SwitcherState s = busy_session();
    IconCache icons;
    send_all_icons(s, icons);
    std::size_t bytes = 0;
    for (auto _ : st) {
        const std::string& text = snapshot_text(s, icons);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    st.counters["entries"] = double(entry_count(s));
    st.counters["json_bytes"] = double(bytes);
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMicrosecond);

// A whole key press: the selection moves, then the snapshot.
void BM_NextAndSnapshot(benchmark::State& st) {
    SwitcherState s = busy_session();
    IconCache icons;
    send_all_icons(s, icons);
    for (auto _ : st) {
        s.next();
        benchmark::DoNotOptimize(snapshot_text(s, icons).data());
    }
}
BENCHMARK(BM_NextAndSnapshot)->Unit(benchmark::kMicrosecond);

// The largest row there is: a List search that lists every application,
// window and tab.
void BM_SnapshotListSearchEverything(benchmark::State& st) {
    SwitcherState s(build_root(apps_with_icons()));
    s.search_layout = raw::SearchLayout::List;
    s.search_tabs = make_tab_map(apps_with_icons());
    s.search = "";
    s.refresh_search();
    IconCache icons;
    (void)snapshot_text(s, icons);
    for (auto _ : st) benchmark::DoNotOptimize(snapshot_text(s, icons).data());
    st.counters["entries"] = double(entry_count(s));
}
BENCHMARK(BM_SnapshotListSearchEverything)->Unit(benchmark::kMicrosecond);

// The first snapshot of a session: every visible icon is encoded and sent.
void BM_FirstSnapshotOfSession(benchmark::State& st) {
    const SwitcherState s = busy_session();
    std::size_t bytes = 0;
    for (auto _ : st) {
        IconCache icons;
        const std::string& text = snapshot_text(s, icons);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    st.counters["json_bytes"] = double(bytes);
}
BENCHMARK(BM_FirstSnapshotOfSession)->Unit(benchmark::kMicrosecond);

}  // namespace
