// The live-preview window's geometry: the docking, the largest content size,
// the settings window's limit, and the operations over a table of windows.

#include "app_lib/live_preview.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

namespace {

using namespace app_lib::live_preview;

TEST(LivePreviewGeometry, RoundingAndTheGap) {
    struct Case {
        double value;
        std::int64_t rounded;
    };
    // Halves go away from zero on both sides, so -2.5 becomes -3 and not -2; 2.4999 shows that
    // anything below a half is dropped.
    for (const Case c : {Case{2.5, 3}, Case{-2.5, -3}, Case{2.4999, 2}, Case{1439.5, 1440}, Case{0, 0}}) {
        EXPECT_EQ(round_pixels(c.value), c.rounded) << c.value;
    }
    struct Gap {
        std::optional<double> scale;
        std::int64_t gap;
    };
    // The gap is 12 logical pixels times the scale, rounded: 12 * 1.125 = 13.5 gives 14. A
    // missing, zero or negative scale counts as 1 and gives 12.
    for (const Gap g : {Gap{1.0, 12}, Gap{2.0, 24}, Gap{1.25, 15}, Gap{1.5, 18}, Gap{1.125, 14}, Gap{std::nullopt, 12},
                        Gap{0.0, 12}, Gap{-2.0, 12}}) {
        EXPECT_EQ(gap_pixels(g.scale), g.gap) << g.scale.value_or(-1);
    }
}

TEST(LivePreviewGeometry, DockingOverOneAndTwoMonitorsWithAndWithoutRoom) {
    struct Case {
        const char* name;
        Position settings;
        std::uint32_t settings_width;
        Size preview;
        std::int64_t gap;
        std::optional<Monitor> monitor;
        Docking docking;
    };
    const Monitor left{{0, 0}, {2560, 1600}};
    const Monitor right{{2560, 0}, {1920, 1080}};
    // The preview goes right of the settings window, one gap away. If the pair would pass the
    // monitor's right edge, the settings window moves left just far enough, but not past the left
    // edge: 2560 - 800 - 24 - 1440 = 296, while a monitor 1800 wide gives -464 and so 0.
    // Vertically the preview takes the settings window's y, pulled up to fit the bottom (1600 -
    // 500 = 1100) and then held at the monitor's top, which wins when it is too tall.
    const Case cases[] = {
        {"room to the right: only the preview moves", {100, 200}, 1440, {800, 900}, 24, left,
         {std::nullopt, {100 + 1440 + 24, 200}}},
        {"exactly at the limit still fits", {296, 0}, 1440, {800, 900}, 24, left, {std::nullopt, {1760, 0}}},
        {"no room: the settings window moves left", {1500, 100}, 1440, {800, 900}, 24, left,
         {Position{296, 100}, {1760, 100}}},
        {"narrow monitor: to its left edge, the preview partly off it", {1500, 100}, 1440, {800, 900}, 24,
         Monitor{{0, 0}, {1800, 1600}}, {Position{0, 100}, {1464, 100}}},
        {"second monitor, room", {2600, 50}, 1000, {600, 500}, 12, right, {std::nullopt, {3612, 50}}},
        {"second monitor, no room: moved left within it", {3000, 50}, 1000, {600, 500}, 12, right,
         {Position{2868, 50}, {2868 + 1000 + 12, 50}}},
        {"second monitor too narrow: at its left edge", {3000, 50}, 1500, {800, 500}, 12, right,
         {Position{2560, 50}, {2560 + 1500 + 12, 50}}},
        {"near the bottom: the preview's bottom meets the monitor's", {100, 1400}, 1000, {600, 500}, 24, left,
         {std::nullopt, {1124, 1100}}},
        {"taller than the monitor: its top stays at the monitor's top", {100, 300}, 1000, {600, 2000}, 24, left,
         {std::nullopt, {1124, 0}}},
        {"above the monitor: pulled down to its top", {100, -40}, 1000, {600, 500}, 24, left,
         {std::nullopt, {1124, 0}}},
        {"monitor below the origin", {100, 1700}, 1000, {600, 500}, 24, Monitor{{0, 1600}, {2560, 1440}},
         {std::nullopt, {1124, 1700}}},
        {"no monitor: a vast area at the settings window", {-500, 7000}, 1440, {800, 900}, 12, std::nullopt,
         {std::nullopt, {-500 + 1440 + 12, 7000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Docking d = dock(c.settings, c.settings_width, c.preview, c.gap, c.monitor);
        // An empty settings position means that the window stays where it is, so presence is
        // compared before the coordinates. EXPECT does not stop the test, hence the guard before
        // both optionals are read.
        EXPECT_EQ(d.settings.has_value(), c.docking.settings.has_value());
        if (d.settings && c.docking.settings) {
            EXPECT_EQ(d.settings->x, c.docking.settings->x);
            EXPECT_EQ(d.settings->y, c.docking.settings->y);
        }
        EXPECT_EQ(d.preview.x, c.docking.preview.x);
        EXPECT_EQ(d.preview.y, c.docking.preview.y);
    }
}

TEST(LivePreviewGeometry, LargestContentSize) {
    struct Case {
        const char* name;
        std::optional<Monitor> monitor;
        double scale;
        MaxSize size;
        const char* payload;
    };
    // Sizes are logical, so the monitor is divided by the scale first. The width is what remains
    // after 756, held between 320 and 860: 2560 / 2 - 756 = 524, while 1000 - 756 = 244 is raised
    // to 320. The height is 0.85 of the logical height, 0.85 * 800 = 680, with no lower bound
    // applied at 170. Without a monitor the result is 860 by 600 whatever the scale.
    const Case cases[] = {
        {"retina 2560 x 1600 at 2", Monitor{{0, 0}, {2560, 1600}}, 2.0, {524, 680},
         R"({"maxHeight":680.0,"maxWidth":524.0})"},
        {"1920 x 1080 at 1: the width bound", Monitor{{0, 0}, {1920, 1080}}, 1.0, {860, 918},
         R"({"maxHeight":918.0,"maxWidth":860.0})"},
        {"1000 wide: raised to 320", Monitor{{0, 0}, {1000, 900}}, 1.0, {320, 765},
         R"({"maxHeight":765.0,"maxWidth":320.0})"},
        {"no monitor: the fallback", std::nullopt, 2.0, {860, 600}, R"({"maxHeight":600.0,"maxWidth":860.0})"},
        {"scale 1.5", Monitor{{0, 0}, {2880, 1800}}, 1.5, {860, 1020},
         R"({"maxHeight":1020.0,"maxWidth":860.0})"},
        {"fractions are kept", Monitor{{0, 0}, {2561, 1601}}, 2.0, {524.5, 0.85 * 800.5},
         R"({"maxHeight":680.425,"maxWidth":524.5})"},
        {"very low screen: the share wins over 200", Monitor{{0, 0}, {1000, 200}}, 1.0, {320, 170},
         R"({"maxHeight":170.0,"maxWidth":320.0})"},
        {"unusable scale counts as 1", Monitor{{0, 0}, {1920, 1080}}, 0.0, {860, 918},
         R"({"maxHeight":918.0,"maxWidth":860.0})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MaxSize s = max_size(c.monitor, c.scale);
        EXPECT_DOUBLE_EQ(s.width, c.size.width);
        EXPECT_DOUBLE_EQ(s.height, c.size.height);
        EXPECT_EQ(max_size_payload(s), c.payload);
    }
    // JSON has no infinity or NaN, so such values have to be written as null for the payload to
    // stay parseable.
    EXPECT_EQ(max_size_payload(MaxSize{std::numeric_limits<double>::infinity(), std::nan("")}),
              R"({"maxHeight":null,"maxWidth":null})");
}

TEST(LivePreviewGeometry, SettingsWindowLimit) {
    struct Case {
        const char* name;
        Monitor monitor;
        std::uint32_t preview_width;
        double scale;
        Size limit;
    };
    // Limits are in physical pixels: the monitor's width less the preview and the scaled gap, but
    // at least 720 times the scale. With a preview of 1500 at scale 2, 2560 - 1524 = 1036 is
    // raised to 1440. The minimum holds even when the preview is wider than the monitor and the
    // difference is negative. The height is the monitor's own.
    const Case cases[] = {
        {"room: the monitor less the preview and gap", {{0, 0}, {2560, 1600}}, 800, 2.0, {2560 - 824, 1600}},
        {"at least the minimum width", {{0, 0}, {2560, 1600}}, 1500, 2.0, {1440, 1600}},
        {"preview wider than the monitor", {{0, 0}, {1280, 800}}, 2000, 1.0, {720, 800}},
        {"scale 1.25 rounds halves away from zero", {{0, 0}, {1600, 1000}}, 600, 1.25, {1600 - 615, 1000}},
        {"unusable scale counts as 1", {{0, 0}, {1600, 1000}}, 500, -1.0, {1088, 1000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(settings_max_size(c.monitor, c.preview_width, c.scale), c.limit);
    }
}

// Windows by label, with what each operation did to them.
class TableWindows final : public PreviewWindows {
public:
    // Each fact is optional so that a test can make it unknown by resetting it. For max_size,
    // however, nullopt means that no limit is set.
    struct Window {
        std::optional<bool> visible = false;
        std::optional<Position> position = Position{};
        std::optional<Size> size = Size{};
        std::optional<double> scale = 1.0;
        std::optional<Monitor> monitor;
        std::optional<Size> max_size;
        std::vector<std::string> events;
    };
    // std::less<> lets find() and count() take a string_view label without building a string.
    std::map<std::string, Window, std::less<>> windows;
    // Only changing operations are logged here, in order, as "what@label"; queries leave no trace,
    // so tests do not depend on how often facts are read.
    std::vector<std::string> calls;

    bool exists(std::string_view label) const override { return windows.count(label) != 0; }
    std::optional<bool> visible(std::string_view label) const override { return at(label).visible; }
    std::optional<Position> outer_position(std::string_view label) const override { return at(label).position; }
    std::optional<Size> outer_size(std::string_view label) const override { return at(label).size; }
    std::optional<double> scale_factor(std::string_view label) const override { return at(label).scale; }
    std::optional<Monitor> current_monitor(std::string_view label) const override { return at(label).monitor; }
    void move(std::string_view label, Position p) override {
        record("move", label);
        at(label).position = p;
    }
    // Takes logical pixels but stores physical ones, as outer_size() reports them: 300 by 250 at
    // scale 2 becomes 600 by 500. An unknown scale counts as 1, and fractions are cut off by the
    // cast.
    void set_logical_size(std::string_view label, double width, double height) override {
        record("size", label);
        const double s = at(label).scale.value_or(1.0);
        at(label).size = Size{static_cast<std::uint32_t>(width * s), static_cast<std::uint32_t>(height * s)};
    }
    // Removing the limit is logged under its own word, so a test can tell it from setting one and
    // from no call at all.
    void set_max_size(std::string_view label, std::optional<Size> size) override {
        record(size ? "limit" : "unlimit", label);
        at(label).max_size = size;
    }
    void show(std::string_view label) override {
        record("show", label);
        at(label).visible = true;
    }
    void hide(std::string_view label) override {
        record("hide", label);
        at(label).visible = false;
    }
    void emit_to(std::string_view label, std::string_view event, const std::string& payload) override {
        record(std::string(event) + " " + payload, label);
        at(label).events.push_back(payload);
    }

    // The label must be in the table, as the result of find() is used directly. Operations
    // therefore have to ask exists() before anything else about a window that may be absent.
    Window& at(std::string_view label) { return windows.find(label)->second; }
    const Window& at(std::string_view label) const { return windows.find(label)->second; }

private:
    void record(const std::string& what, std::string_view label) { calls.push_back(what + "@" + std::string(label)); }
};

class LivePreviewOperations : public ::testing::Test {
protected:
    // Also called by hand between the cases of a table test. The clearing is needed there, because
    // emplace() keeps an existing entry and the changes of the previous case would survive.
    void SetUp() override {
        w.windows.clear();
        w.calls.clear();
        TableWindows::Window settings;
        settings.visible = true;
        // Too far right on purpose: 1500 + 1440 + 24 + 800 = 3764 passes the monitor's 2560, so
        // docking from this state has to move the settings window as well.
        settings.position = Position{1500, 100};
        settings.size = Size{1440, 1000};
        settings.scale = 2.0;
        settings.monitor = Monitor{{0, 0}, {2560, 1600}};
        TableWindows::Window preview;
        preview.visible = false;
        preview.position = Position{0, 0};
        preview.size = Size{800, 900};
        preview.scale = 2.0;
        preview.monitor = Monitor{{0, 0}, {2560, 1600}};
        w.windows.emplace("settings", settings);
        w.windows.emplace("live_preview", preview);
    }
    TableWindows w;
};

TEST_F(LivePreviewOperations, OpeningSendsThePayloadPlacesThenShowsAndLimitsTheSettingsWindow) {
    // The order matters. The content limit is sent and the windows are placed before the preview
    // appears, so it is not seen at its old position. The settings limit comes after show, since
    // limit_settings_max_size_for_preview() lifts the limit while the preview is hidden.
    set_settings_preview_window_open(w, true);
    EXPECT_EQ(w.calls, (std::vector<std::string>{
                           R"(live_preview://max_size {"maxHeight":680.0,"maxWidth":524.0}@live_preview)",
                           "move@settings", "move@live_preview", "show@live_preview", "limit@settings"}));
    // The settings window moves left to 2560 - 800 - 24 - 1440 = 296, which puts the preview at
    // 296 + 1440 + 24 = 1760, its right edge on the monitor's.
    EXPECT_EQ(w.at("settings").position, (Position{296, 100}));
    EXPECT_EQ(w.at("live_preview").position, (Position{1760, 100}));
    EXPECT_EQ(w.at("settings").max_size, (Size{2560 - 824, 1600}));

    w.calls.clear();
    // Closing hides the preview and lifts the limit but moves nothing, so the settings window
    // stays where docking put it.
    set_settings_preview_window_open(w, false);
    EXPECT_EQ(w.calls, (std::vector<std::string>{"hide@live_preview", "unlimit@settings"}));
    EXPECT_EQ(w.at("settings").max_size, std::nullopt);
}

TEST_F(LivePreviewOperations, AHiddenPreviewIsNeitherDockedNorLimitsTheSettingsWindow) {
    // Docking does nothing for a hidden preview, while the limit is actively removed; the single
    // expected call comes from the second function.
    dock_live_preview_window(w);
    limit_settings_max_size_for_preview(w);
    EXPECT_EQ(w.calls, (std::vector<std::string>{"unlimit@settings"}));
    // Unknown visibility counts as hidden.
    w.at("live_preview").visible = std::nullopt;
    w.calls.clear();
    dock_live_preview_window(w);
    limit_settings_max_size_for_preview(w);
    EXPECT_EQ(w.calls, (std::vector<std::string>{"unlimit@settings"}));
}

TEST_F(LivePreviewOperations, ContentSizeResizesTheVisiblePreviewAndDocksIt) {
    w.at("live_preview").visible = true;
    // Far enough left that the resized pair fits, 100 + 1440 + 24 + 600 = 2164, so the settings
    // window is not moved. It is low enough that the preview would end at 1200 + 500 = 1700, below
    // the monitor's 1600.
    w.at("settings").position = Position{100, 1200};
    sync_live_preview_content_size(w, 300, 250);
    EXPECT_EQ(w.at("live_preview").size, (Size{600, 500}));
    // Pulled up so that its bottom meets the monitor's.
    EXPECT_EQ(w.at("live_preview").position, (Position{100 + 1440 + 24, 1100}));
    // The limit uses the new width of 600 plus the gap of 24, so resizing has to come before
    // docking and limiting.
    EXPECT_EQ(w.at("settings").max_size, (Size{2560 - 624, 1600}));
    EXPECT_EQ(w.calls, (std::vector<std::string>{"size@live_preview", "move@live_preview", "limit@settings"}));
}

TEST_F(LivePreviewOperations, UnknownFactsFallBackOrStop) {
    struct Case {
        const char* name;
        // change alters the fresh fixture and op then runs the code under test. Changes written
        // straight into the table are not logged, so calls holds only what op did.
        std::function<void(TableWindows&)> change;
        std::function<void(PreviewWindows&)> op;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"no preview window: nothing at all", [](TableWindows& t) { t.windows.erase("live_preview"); },
         [](PreviewWindows& p) {
             // All three entry points must return without a call, even though the settings window
             // still exists and could be limited.
             set_settings_preview_window_open(p, true);
             sync_live_preview_max_size(p);
             sync_live_preview_content_size(p, 10, 10);
         },
         {}},
        {"no settings window: the preview is still shown, unplaced",
         [](TableWindows& t) { t.windows.erase("settings"); },
         [](PreviewWindows& p) { set_settings_preview_window_open(p, true); },
         {R"(live_preview://max_size {"maxHeight":680.0,"maxWidth":524.0}@live_preview)", "show@live_preview"}},
        {"no monitor for the preview: the settings window's",
         [](TableWindows& t) {
             t.at("live_preview").monitor.reset();
             // The settings window's monitor is used with the scale of 2: 1920 / 2 - 756 = 204 is
             // raised to 320, and 0.85 * 540 = 459.
             t.at("settings").monitor = Monitor{{0, 0}, {1920, 1080}};
         },
         [](PreviewWindows& p) { sync_live_preview_max_size(p); },
         {R"(live_preview://max_size {"maxHeight":459.0,"maxWidth":320.0}@live_preview)"}},
        {"no monitor for either: the fallback",
         [](TableWindows& t) {
             t.at("live_preview").monitor.reset();
             // Both monitors have to go, since either one would be used before the fallback of 860
             // by 600.
             t.at("settings").monitor.reset();
         },
         [](PreviewWindows& p) { sync_live_preview_max_size(p); },
         {R"(live_preview://max_size {"maxHeight":600.0,"maxWidth":860.0}@live_preview)"}},
        {"unknown preview scale counts as 1",
         [](TableWindows& t) { t.at("live_preview").scale.reset(); },
         [](PreviewWindows& p) { sync_live_preview_max_size(p); },
         {R"(live_preview://max_size {"maxHeight":1360.0,"maxWidth":860.0}@live_preview)"}},
        {"settings window without a monitor: no limit",
         [](TableWindows& t) {
             // A hidden preview would give the same unlimit call, so it is made visible for the
             // missing monitor to be the cause.
             t.at("live_preview").visible = true;
             t.at("settings").monitor.reset();
         },
         [](PreviewWindows& p) { limit_settings_max_size_for_preview(p); }, {"unlimit@settings"}},
        {"preview width unknown: the limit is left alone",
         [](TableWindows& t) {
             t.at("live_preview").visible = true;
             t.at("live_preview").size.reset();
         },
         [](PreviewWindows& p) {
             // Unlike a missing monitor, an unknown width does not even lift the limit: whatever
             // was set before stays. Docking needs the same size and makes no move either.
             limit_settings_max_size_for_preview(p);
             dock_live_preview_window(p);
         },
         {}},
        {"settings position unknown: no docking",
         [](TableWindows& t) {
             // Visible, so that the missing position and not the hidden state is what stops the
             // docking.
             t.at("live_preview").visible = true;
             t.at("settings").position.reset();
         },
         [](PreviewWindows& p) { dock_live_preview_window(p); }, {}},
        {"unknown settings scale: a 12-pixel gap",
         [](TableWindows& t) {
             t.at("live_preview").visible = true;
             // The preview keeps its scale of 2, so a gap of 12 instead of 24 shows that the gap
             // follows the settings window's scale alone.
             t.at("settings").scale.reset();
             // At the left edge the pair fits, 1440 + 12 + 800 = 2252, so only the preview moves
             // and its x shows the gap directly.
             t.at("settings").position = Position{0, 0};
         },
         [](PreviewWindows& p) { dock_live_preview_window(p); }, {"move@live_preview"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilds both windows, since cases erase windows and reset facts that later ones rely
        // on. The state after the last case is still checked below the loop, so a case added at
        // the end would change what that check sees.
        SetUp();
        w.calls.clear();
        c.change(w);
        c.op(w);
        EXPECT_EQ(w.calls, c.calls);
    }
    // The last case's gap.
    EXPECT_EQ(w.at("live_preview").position, (Position{1440 + 12, 0}));
}

}  // namespace
