// One window preview as its capture thread makes it: the capture, its PNG
// encoding and the data URI the overlay receives, for a window of the
// stand-in's default size (800 x 600 points) on the built-in desktop's main
// display (scale 2, so 1600 x 1200 pixels). Also the 240-pixel thumbnail that
// stands in for a missing icon.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "macos_sim/control.hpp"
#include "platform_macos/image.hpp"
#include "switcher/platform_previews.hpp"

namespace {

// A fresh default window on the built-in desktop.
std::uint32_t default_window() {
    sim::reset();
    sim::AppSpec app;
    app.bundle_id = "com.example.bench";
    app.name = u"Bench";
    const pid_t pid = sim::launch_app(app);
    return sim::open_window(pid, sim::WindowSpec{});
}

void BM_PreviewCaptureAndEncode(benchmark::State& st) {
    const std::uint32_t window = default_window();
    std::size_t uri_bytes = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    for (auto _ : st) {
        auto preview = switcher::platform::settings_resolve_preview(platform_macos::image::capture_window_preview(window));
        if (!preview) {
            st.SkipWithError("no capture");
            return;
        }
        uri_bytes = preview->data_uri.size();
        width = preview->width;
        height = preview->height;
        benchmark::DoNotOptimize(preview->data_uri.str().data());
    }
    st.counters["width"] = width;
    st.counters["height"] = height;
    st.counters["data_uri_bytes"] = double(uri_bytes);
}
BENCHMARK(BM_PreviewCaptureAndEncode)->Unit(benchmark::kMillisecond);

void BM_IconThumbnail(benchmark::State& st) {
    const std::uint32_t window = default_window();
    for (auto _ : st) {
        auto image = platform_macos::image::capture_window_thumbnail(window);
        if (image.is_none()) {
            st.SkipWithError("no capture");
            return;
        }
        benchmark::DoNotOptimize(image.as_bytes());
    }
}
BENCHMARK(BM_IconThumbnail)->Unit(benchmark::kMillisecond);

}  // namespace
