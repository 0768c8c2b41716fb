#pragma once
// The live-preview window beside the settings window: glued to its right-hand
// side, sized to the content its page reports, both kept on one screen by
// limiting how wide the settings window may grow, and the page told how large
// its content may become ("live_preview://max_size").
//
// The arithmetic is pure functions of frames, scale factors and monitors; the
// operations read the windows afresh through `PreviewWindows` each time (the
// Qt shell's windows in the program, a table in tests). Positions and sizes
// of windows and monitors are physical pixels of outer frames (monitors:
// their full frame); content sizes and the event's payload are logical
// pixels. Every failed query or change is passed over silently.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app_lib::live_preview {

inline constexpr std::string_view kSettings = "settings";
inline constexpr std::string_view kPreview = "live_preview";
inline constexpr std::string_view kMaxSizeEvent = "live_preview://max_size";

// Logical pixels.
inline constexpr double kGap = 12;
inline constexpr double kSettingsMinWidth = 720;
inline constexpr double kSideMargin = 24;
inline constexpr double kBottomMargin = 48;
inline constexpr double kMinMaxWidth = 320;
inline constexpr double kMaxMaxWidth = 860;
inline constexpr double kMinMaxHeight = 200;
inline constexpr double kMaxHeightShare = 0.85;
inline constexpr double kFallbackWidth = 860;
inline constexpr double kFallbackHeight = 600;
// Physical pixels: stands in for a missing monitor in the docking.
inline constexpr std::uint32_t kNoMonitorExtent = 536'870'911;

struct Position {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Position&) const = default;
};
struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};
// A monitor's full frame.
struct Monitor {
    Position position;
    Size size;
    bool operator==(const Monitor&) const = default;
};

// Halves away from zero.
std::int64_t round_pixels(double value);

// The gap in physical pixels at a window's scale factor; 12 when unknown.
std::int64_t gap_pixels(std::optional<double> scale);

struct Docking {
    // Where the settings window must go first, when the pair does not fit to
    // its right (a move to the left, never past the monitor's left edge).
    std::optional<Position> settings;
    Position preview;
    bool operator==(const Docking&) const = default;
};
// The pair's places: the preview `gap` right of the settings window, its top
// level with the settings window's but pulled up to keep its bottom on the
// monitor, never above the monitor's top. No monitor: an area of
// kNoMonitorExtent at the settings window's own position.
Docking dock(Position settings, std::uint32_t settings_width, Size preview, std::int64_t gap,
             std::optional<Monitor> monitor);

// The largest content of the preview page, logical pixels.
struct MaxSize {
    double width = kFallbackWidth;
    double height = kFallbackHeight;
    bool operator==(const MaxSize&) const = default;
};
// From the monitor's full frame at `scale` (physical per logical); the
// fallback without a monitor. On a screen so low that 0.85 of it is under
// 200, the height is that 0.85: the content never outgrows the screen.
MaxSize max_size(std::optional<Monitor> monitor, double scale);
// {"maxHeight":...,"maxWidth":...}: floating-point numbers, null when not finite.
std::string max_size_payload(const MaxSize& size);

// The settings window's largest size while the preview shows beside it:
// the monitor's width less the preview and the gap, but at least the
// settings window's minimum width; the monitor's height.
Size settings_max_size(const Monitor& monitor, std::uint32_t preview_width, double scale);

// A scale factor that can be used: positive and finite.
std::optional<double> usable_scale(std::optional<double> scale);

// The two windows as the operations see them, by label.
class PreviewWindows {
public:
    virtual ~PreviewWindows() = default;
    virtual bool exists(std::string_view label) const = 0;
    // None when unknown.
    virtual std::optional<bool> visible(std::string_view label) const = 0;
    virtual std::optional<Position> outer_position(std::string_view label) const = 0;
    virtual std::optional<Size> outer_size(std::string_view label) const = 0;
    virtual std::optional<double> scale_factor(std::string_view label) const = 0;
    // None when the window has no monitor or it cannot be read.
    virtual std::optional<Monitor> current_monitor(std::string_view label) const = 0;

    // The outer frame's top-left corner.
    virtual void move(std::string_view label, Position position) = 0;
    virtual void set_logical_size(std::string_view label, double width, double height) = 0;
    // None: no largest size.
    virtual void set_max_size(std::string_view label, std::optional<Size> size) = 0;
    virtual void show(std::string_view label) = 0;
    virtual void hide(std::string_view label) = 0;
    // To that window's page only.
    virtual void emit_to(std::string_view label, std::string_view event, const std::string& payload_json) = 0;
};

// Places the visible preview beside the settings window.
void dock_live_preview_window(PreviewWindows& windows);
// Computes and sends "live_preview://max_size" to the preview page.
void sync_live_preview_max_size(PreviewWindows& windows);
// Sets the settings window's largest size while the preview shows, clears it otherwise.
void limit_settings_max_size_for_preview(PreviewWindows& windows);
// The preview page's content size (logical pixels): the preview takes it, then docks.
void sync_live_preview_content_size(PreviewWindows& windows, double width, double height);
// Opens (placed beside the settings window, then shown) or hides the preview.
void set_settings_preview_window_open(PreviewWindows& windows, bool open);

}  // namespace app_lib::live_preview
