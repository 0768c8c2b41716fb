// The tap callback sees every key event of the system and sits in the input path;
// the system turns off a tap that answers too slowly. These measure the recogniser
// on the events it ignores (most of them) and on a steered session.
#include <benchmark/benchmark.h>

#include <optional>

#include "platform_macos/gesture_recognizer.hpp"

namespace {

using namespace platform_macos::gesture;
using switcher_core::lane::LaneTarget;

GestureConfig config_with_lanes() {
    GestureConfig c;
    c.lanes = {{kFlagOption, 18, LaneTarget::AppRow},
               {kFlagControl, 13, LaneTarget::WindowsLane},
               {kFlagOption, 19, LaneTarget::ProfileLane},
               {kFlagOption, 20, LaneTarget::SpacesLane},
               {kFlagOption, 21, LaneTarget::ModeSelector}};
    return c;
}

// Typing in another application: no binding's modifier is held.
void BM_IgnoredKeyPress(benchmark::State& state) {
    const GestureConfig config = config_with_lanes();
    const auto typed = [] { return std::optional<char32_t>(U'a'); };
    TapState tap;
    std::uint16_t key = 0;
    for (auto _ : state) {
        const Outcome down = recognize(tap, config, {KeyEventKind::KeyDown, key, 0}, typed);
        const Outcome up = recognize(down.state, config, {KeyEventKind::KeyUp, key, 0}, typed);
        tap = up.state;
        key = static_cast<std::uint16_t>((key + 1) % 50);
        benchmark::DoNotOptimize(up.decision);
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_IgnoredKeyPress);

// Command-Tab, two more Tabs, an arrow, a lane jump and the release.
void BM_SteeredSession(benchmark::State& state) {
    const GestureConfig config = config_with_lanes();
    const auto none = [] { return std::optional<char32_t>(); };
    const KeyInput session[] = {
        {KeyEventKind::FlagsChanged, 0, kFlagCommand},     {KeyEventKind::KeyDown, kKeyTab, kFlagCommand},
        {KeyEventKind::KeyUp, kKeyTab, kFlagCommand},      {KeyEventKind::KeyDown, kKeyTab, kFlagCommand},
        {KeyEventKind::KeyUp, kKeyTab, kFlagCommand},      {KeyEventKind::KeyDown, kKeyRight, kFlagCommand},
        {KeyEventKind::KeyUp, kKeyRight, kFlagCommand},    {KeyEventKind::KeyDown, 13, kFlagCommand | kFlagControl},
        {KeyEventKind::KeyUp, 13, kFlagCommand | kFlagControl}, {KeyEventKind::FlagsChanged, 0, 0},
    };
    std::size_t reports = 0;
    for (auto _ : state) {
        TapState tap;
        for (const KeyInput& in : session) {
            const Outcome out = recognize(tap, config, in, none);
            reports += out.reports.size();
            tap = out.state;
        }
        benchmark::DoNotOptimize(tap);
    }
    benchmark::DoNotOptimize(reports);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(session)));
}
BENCHMARK(BM_SteeredSession);

}  // namespace
