/*
 * Lets the live_preview functions act on real Qt windows. QtPreviewWindows looks the window up by
 * label on each call, so a missing one gives false, an empty answer or no action. Positions and
 * sizes cross the interface in physical pixels and are converted by a scale factor, except in
 * set_logical_size. The docking and sizing functions build an adapter for a single call, and two
 * router commands forward the page's arguments to them.
 */
#include "app_lib/live_preview_window.hpp"

#include <QScreen>
#include <QWidget>
#include <cmath>
#include <limits>

#include "app_lib/shell.hpp"

namespace app_lib {
namespace {

namespace lp = live_preview;

// Clamped before the cast, because converting a double outside the target's range is undefined.
// For example, 3e9 becomes 2147483647.
std::int32_t to_position(double value) {
    return static_cast<std::int32_t>(std::clamp(std::round(value), double(std::numeric_limits<std::int32_t>::min()),
                                                double(std::numeric_limits<std::int32_t>::max())));
}

// Like to_position, but with 0 as the floor: -3.2 rounds to -3 and ends as 0.
std::uint32_t to_extent(double value) {
    return static_cast<std::uint32_t>(
        std::clamp(std::round(value), 0.0, double(std::numeric_limits<std::uint32_t>::max())));
}

// Physical pixels are logical ones times the window's scale factor, as the
// shell reports them to the pages.
class QtPreviewWindows final : public lp::PreviewWindows {
public:
    explicit QtPreviewWindows(App& app) : app_(app) {}

    bool exists(std::string_view label) const override { return window(label) != nullptr; }

    std::optional<bool> visible(std::string_view label) const override {
        const WebWindow* w = window(label);
        if (w == nullptr) return std::nullopt;
        return w->isVisible();
    }

    std::optional<lp::Position> outer_position(std::string_view label) const override {
        const WebWindow* w = window(label);
        if (w == nullptr) return std::nullopt;
        const double s = scale(*w);
        const QPoint p = w->frameGeometry().topLeft();
        // Example: a frame at logical x 100 with scale 2 is reported at 200.
        return lp::Position{to_position(p.x() * s), to_position(p.y() * s)};
    }

    std::optional<lp::Size> outer_size(std::string_view label) const override {
        const WebWindow* w = window(label);
        if (w == nullptr) return std::nullopt;
        const double s = scale(*w);
        const QSize size = w->frameGeometry().size();
        return lp::Size{to_extent(size.width() * s), to_extent(size.height() * s)};
    }

    std::optional<double> scale_factor(std::string_view label) const override {
        const WebWindow* w = window(label);
        if (w == nullptr) return std::nullopt;
        // Empty when the ratio is not usable, whereas scale() falls back to 1.0 so that the
        // conversions can go on.
        return lp::usable_scale(w->devicePixelRatioF());
    }

    std::optional<lp::Monitor> current_monitor(std::string_view label) const override {
        const WebWindow* w = window(label);
        const QScreen* screen = w != nullptr ? w->screen() : nullptr;
        if (screen == nullptr) return std::nullopt;
        // The monitor is converted with its screen's own ratio, not with the window's.
        const double s = screen->devicePixelRatio();
        const QRect g = screen->geometry();
        return lp::Monitor{{to_position(g.x() * s), to_position(g.y() * s)},
                           {to_extent(g.width() * s), to_extent(g.height() * s)}};
    }

    void move(std::string_view label, lp::Position position) override {
        WebWindow* w = window(label);
        if (w == nullptr) return;
        // The reverse of outer_position: physical 300 at scale 1.5 moves the frame to logical 200.
        const double s = scale(*w);
        // A top-level widget's position is its frame's.
        w->move(qRound(position.x / s), qRound(position.y / s));
    }

    void set_logical_size(std::string_view label, double width, double height) override {
        if (WebWindow* w = window(label)) w->resize(qRound(width), qRound(height));
    }

    void set_max_size(std::string_view label, std::optional<lp::Size> size) override {
        WebWindow* w = window(label);
        if (w == nullptr) return;
        if (!size) {
            // QWIDGETSIZE_MAX is Qt's default maximum, so an empty size lifts the limit.
            w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
            return;
        }
        // The limit is the outer frame's; Qt limits the content, inside the frame.
        const double s = scale(*w);
        // What the frame adds around the content, in logical pixels. Example: a limit of 1600x1200
        // at scale 2 is 800x600; if the frame is 28 taller than the content, the content may grow
        // to 800x572.
        const QSize frame_extra = w->frameGeometry().size() - w->geometry().size();
        // A limit smaller than the frame's own extra would turn negative, so it stops at 0.
        const int width = std::max(0, qRound(size->width / s) - frame_extra.width());
        const int height = std::max(0, qRound(size->height / s) - frame_extra.height());
        // Qt accepts no maximum above QWIDGETSIZE_MAX, so larger limits are cut to it.
        w->setMaximumSize(std::min(width, QWIDGETSIZE_MAX), std::min(height, QWIDGETSIZE_MAX));
    }

    void show(std::string_view label) override {
        if (WebWindow* w = window(label)) w->show();
    }

    void hide(std::string_view label) override {
        if (WebWindow* w = window(label)) w->hide();
    }

    void emit_to(std::string_view label, std::string_view event, const std::string& payload_json) override {
        if (window(label) == nullptr) return;
        // Parsed with exceptions off: malformed text comes back as discarded, and the event is
        // dropped instead of throwing.
        const auto payload = bridge::Json::parse(payload_json, nullptr, false);
        if (payload.is_discarded()) return;
        app_.bridge().emit_to(std::string(label), std::string(event), payload);
    }

private:
    // No window pointer is kept between calls, so a window that has gone is simply not found the
    // next time.
    WebWindow* window(std::string_view label) const { return app_.window(label); }
    static double scale(const WebWindow& w) { return lp::usable_scale(w.devicePixelRatioF()).value_or(1.0); }

    // Not owned: the App must outlive the adapter.
    App& app_;
};

}  // namespace

std::unique_ptr<lp::PreviewWindows> preview_windows(App& app) { return std::make_unique<QtPreviewWindows>(app); }

// The temporary adapter lives until the end of the full expression, which covers the whole call
// but nothing later. The same holds for the wrappers below.
void dock_live_preview_window(App& app) { lp::dock_live_preview_window(*preview_windows(app)); }

void sync_live_preview_max_size(App& app) { lp::sync_live_preview_max_size(*preview_windows(app)); }

void limit_settings_max_size_for_preview(App& app) {
    lp::limit_settings_max_size_for_preview(*preview_windows(app));
}

void sync_live_preview_content_size(App& app, double width, double height) {
    lp::sync_live_preview_content_size(*preview_windows(app), width, height);
}

void set_settings_preview_window_open(App& app, bool open) {
    lp::set_settings_preview_window_open(*preview_windows(app), open);
}

void add_live_preview_commands(commands::Router& router, App& app) {
    // The command holds app by reference, so app must outlive any call made through the router.
    router.add("sync_live_preview_content_size", [&app](commands::Call& call) -> commands::Json {
        const double width = call.number("width");
        const double height = call.number("height");
        sync_live_preview_content_size(app, width, height);
        return nullptr;
    });
    router.add("set_settings_preview_window_open", [&app](commands::Call& call) -> commands::Json {
        set_settings_preview_window_open(app, call.boolean("open"));
        return nullptr;
    });
}

}  // namespace app_lib
