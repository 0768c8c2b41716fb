// Profile classification of browser windows, which the entry builder runs
// for every browser window on each build, with the bridge's store at its
// cap: 64 reporters of 128 windows each.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "platform_macos/chrome.hpp"

namespace {

using namespace platform_macos;
using switcher_core::raw::RawWindow;
using switcher_core::raw::Rect;

std::shared_ptr<extension_bridge::SharedState> full_store() {
    auto state = std::make_shared<extension_bridge::SharedState>();
    for (std::size_t r = 0; r < extension_bridge::max_reporters; ++r) {
        extension_bridge::Report report{"reporter-" + std::to_string(r), {}};
        for (std::size_t w = 0; w < switcher_core::extension_report::max_windows; ++w) {
            report.windows.push_back({static_cast<double>(r * 10), static_cast<double>(w * 10), 800, 600, {}});
        }
        state->store_report(std::move(report));
        state->learn_profile("reporter-" + std::to_string(r), "Profile " + std::to_string(r));
    }
    return state;
}

RawWindow window(std::string title, std::optional<Rect> bounds) {
    RawWindow w;
    w.id = "4242:17";
    w.title = std::move(title);
    w.bounds = bounds;
    return w;
}

std::unique_ptr<chrome::ChromeProfileClassifier> classifier() {
    auto c = std::make_unique<chrome::ChromeProfileClassifier>(std::make_shared<profile_avatars::AvatarCache>(std::nullopt));
    c->set_bridge_state(full_store());
    return c;
}

void BM_ClassifyFromTitle(benchmark::State& st) {
    auto c = classifier();
    const RawWindow w = window("Quarterly report - Google Docs - Google Chrome - Work", Rect{1, 1, 1, 1});
    for (auto _ : st) benchmark::DoNotOptimize(c->classify(w));
}
BENCHMARK(BM_ClassifyFromTitle);

// The last reporter's last window: the whole store is searched.
void BM_ClassifyFromBridge(benchmark::State& st) {
    auto c = classifier();
    const RawWindow w = window("Quarterly report", Rect{630, 1270, 800, 600});
    for (auto _ : st) benchmark::DoNotOptimize(c->classify(w));
}
BENCHMARK(BM_ClassifyFromBridge);

}  // namespace
