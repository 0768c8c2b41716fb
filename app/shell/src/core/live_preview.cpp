/*
 * Keeps a preview window docked to the right of the settings window and limits both sizes to the
 * monitor. The arithmetic in dock, max_size and settings_max_size works on plain values, while the
 * functions taking PreviewWindows read the geometry, call it and apply the result. Window
 * positions and outer sizes are in physical pixels, and the limits sent to the preview are in
 * logical units. Docking and the settings limit depend on the preview's current size and
 * visibility, so they come after a resize, and the limit also after a show or hide.
 */
#include "app_lib/live_preview.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace app_lib::live_preview {
namespace {

// The arithmetic is done in 64 bits and saturates here, where a bare cast would wrap a far-off
// position to the other side.
std::int32_t to_position(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t to_extent(std::int64_t value) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<std::uint32_t>::max()));
}

// JSON has no infinity or NaN, so such a limit goes out as null.
nlohmann::json finite_or_null(double value) { return std::isfinite(value) ? nlohmann::json(value) : nullptr; }

// Steps 3 to 7 of the docking, without the visibility test.
void place_preview(PreviewWindows& windows) {
    const auto settings = windows.outer_position(kSettings);
    const auto settings_size = windows.outer_size(kSettings);
    const auto preview_size = windows.outer_size(kPreview);
    // Without these three values nothing moves. A missing scale or monitor is tolerated, because
    // gap_pixels and dock have fallbacks.
    if (!settings || !settings_size || !preview_size) return;
    const std::int64_t gap = gap_pixels(windows.scale_factor(kSettings));
    const Docking d = dock(*settings, settings_size->width, *preview_size, gap, windows.current_monitor(kSettings));
    if (d.settings) windows.move(kSettings, *d.settings);
    windows.move(kPreview, d.preview);
}

}  // namespace

std::int64_t round_pixels(double value) {
    // llround has no defined result for NaN or infinity. Halves round away from zero, so 12.5
    // gives 13.
    if (!std::isfinite(value)) return 0;
    return static_cast<std::int64_t>(std::llround(value));
}

std::optional<double> usable_scale(std::optional<double> scale) {
    if (!scale || !std::isfinite(*scale) || *scale <= 0) return std::nullopt;
    return scale;
}

std::int64_t gap_pixels(std::optional<double> scale) {
    const auto s = usable_scale(scale);
    return s ? round_pixels(kGap * *s) : static_cast<std::int64_t>(kGap);
}

Docking dock(Position settings, std::uint32_t settings_width, Size preview, std::int64_t gap,
             std::optional<Monitor> monitor) {
    // With no monitor known, one is assumed to start at the settings window's own corner.
    const Monitor m = monitor.value_or(Monitor{settings, {kNoMonitorExtent, kNoMonitorExtent}});
    const std::int64_t mx = m.position.x;
    const std::int64_t my = m.position.y;
    std::int64_t x = settings.x;
    const std::int64_t y = settings.y;

    Docking out;
    // The largest x at which both windows and the gap fit. On a monitor at 0 of width 1920, with
    // settings 900, preview 500 and gap 12, the limit is 508: settings at 700 moves to 508 and the
    // preview starts at 1420, ending at 1920.
    const std::int64_t limit = mx + std::int64_t{m.size.width} - settings_width - preview.width - gap;
    if (x > limit) {
        // If the pair is wider than the monitor, limit lies left of it; the settings window then
        // stays at the left edge and the preview runs over the right one.
        x = std::max(mx, limit);
        out.settings = Position{to_position(x), to_position(y)};
    }
    // For a preview taller than the monitor the plain difference falls below my, and clamp
    // requires its upper bound not to be under the lower one.
    const std::int64_t lowest_top = std::max(my, my + std::int64_t{m.size.height} - preview.height);
    out.preview = Position{to_position(x + settings_width + gap), to_position(std::clamp(y, my, lowest_top))};
    return out;
}

MaxSize max_size(std::optional<Monitor> monitor, double scale) {
    if (!monitor) return MaxSize{};
    const double s = usable_scale(scale).value_or(1.0);
    // Converts to logical units before the margins are taken off: 3840 pixels at scale 2 count as
    // 1920.
    const double width = monitor->size.width / s;
    const double height = monitor->size.height / s;
    MaxSize out;
    out.width = std::min(std::max(width - kSettingsMinWidth - kGap - kSideMargin, kMinMaxWidth), kMaxMaxWidth);
    // Raised first, then lowered: on a very low screen the share wins.
    out.height = std::min(std::max(height - kBottomMargin, kMinMaxHeight), kMaxHeightShare * height);
    return out;
}

std::string max_size_payload(const MaxSize& size) {
    // Keys sorted: "maxHeight" before "maxWidth".
    return nlohmann::json{{"maxHeight", finite_or_null(size.height)}, {"maxWidth", finite_or_null(size.width)}}.dump();
}

Size settings_max_size(const Monitor& monitor, std::uint32_t preview_width, double scale) {
    const double s = usable_scale(scale).value_or(1.0);
    // The result here is in physical pixels, so the constants are multiplied by the scale, the
    // reverse of max_size. The minimum width wins when the preview leaves less room than that.
    const std::int64_t least = round_pixels(kSettingsMinWidth * s);
    const std::int64_t room = std::int64_t{monitor.size.width} - (std::int64_t{preview_width} + round_pixels(kGap * s));
    return Size{to_extent(std::max(least, std::max<std::int64_t>(room, 0))), monitor.size.height};
}

void dock_live_preview_window(PreviewWindows& windows) {
    if (!windows.exists(kSettings) || !windows.exists(kPreview)) return;
    // The visibility is optional, and an unknown one is treated as hidden.
    if (windows.visible(kPreview) != true) return;
    place_preview(windows);
}

void sync_live_preview_max_size(PreviewWindows& windows) {
    if (!windows.exists(kPreview)) return;
    std::optional<Monitor> monitor = windows.current_monitor(kPreview);
    if (!monitor && windows.exists(kSettings)) monitor = windows.current_monitor(kSettings);
    const double scale = usable_scale(windows.scale_factor(kPreview)).value_or(1.0);
    windows.emit_to(kPreview, kMaxSizeEvent, max_size_payload(max_size(monitor, scale)));
}

void limit_settings_max_size_for_preview(PreviewWindows& windows) {
    if (!windows.exists(kSettings) || !windows.exists(kPreview)) return;
    // A hidden preview takes no room, so the limit is lifted. The same happens below when the
    // monitor is unknown, whereas an unknown preview size leaves the last limit in place.
    if (windows.visible(kPreview) != true) {
        windows.set_max_size(kSettings, std::nullopt);
        return;
    }
    const auto monitor = windows.current_monitor(kSettings);
    if (!monitor) {
        windows.set_max_size(kSettings, std::nullopt);
        return;
    }
    const auto preview = windows.outer_size(kPreview);
    if (!preview) return;
    const double scale = usable_scale(windows.scale_factor(kSettings)).value_or(1.0);
    windows.set_max_size(kSettings, settings_max_size(*monitor, preview->width, scale));
}

void sync_live_preview_content_size(PreviewWindows& windows, double width, double height) {
    if (!windows.exists(kPreview)) return;
    // Resized first, because the two calls below read the preview's outer size.
    windows.set_logical_size(kPreview, width, height);
    dock_live_preview_window(windows);
    limit_settings_max_size_for_preview(windows);
}

void set_settings_preview_window_open(PreviewWindows& windows, bool open) {
    if (!windows.exists(kPreview)) return;
    if (open) {
        // place_preview is called directly below, since dock_live_preview_window does nothing
        // while the preview is hidden.
        sync_live_preview_max_size(windows);
        // Placed before it shows, so it appears where it belongs.
        if (windows.exists(kSettings)) place_preview(windows);
        windows.show(kPreview);
    } else {
        windows.hide(kPreview);
    }
    // Runs last because it tests visibility, which show or hide has just changed.
    limit_settings_max_size_for_preview(windows);
}

}  // namespace app_lib::live_preview
