// The settings window's events: close hides, moves and resizes dock the live
// preview, and only the last resize of a burst saves, 400 ms after it; on a
// clock the test moves.

#include "app_lib/settings_window.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "timed_tasks.hpp"

namespace {

using namespace std::chrono_literals;
using app_lib::settings_window::SettingsWindowEvents;
using app_lib::settings_window::WindowEvent;
namespace lp = app_lib::live_preview;
using switcher::platform::WindowSize;

// Two windows that record what was done to them.
class Windows final : public lp::PreviewWindows {
public:
    // A key means the window exists and its value is its visibility, so erasing a key removes the
    // window for the code under test. std::less<> allows lookups by string_view.
    std::map<std::string, bool, std::less<>> shown{{"settings", true}, {"live_preview", true}};
    std::vector<std::string> calls;

    bool exists(std::string_view label) const override { return shown.count(label) != 0; }
    // The label must be a key of shown, because the result of find is dereferenced; exists() has
    // to be asked first.
    std::optional<bool> visible(std::string_view label) const override { return shown.find(label)->second; }
    std::optional<lp::Position> outer_position(std::string_view label) const override {
        // On the 3840 wide monitor below, settings reaches from x 100 to 100 + 1440 = 1540, which
        // leaves 2300 to its right for the 600 wide preview.
        return label == "settings" ? lp::Position{100, 100} : lp::Position{0, 0};
    }
    std::optional<lp::Size> outer_size(std::string_view label) const override {
        return label == "settings" ? lp::Size{1440, 960} : lp::Size{600, 800};
    }
    std::optional<double> scale_factor(std::string_view) const override { return 2.0; }
    std::optional<lp::Monitor> current_monitor(std::string_view) const override {
        return lp::Monitor{{0, 0}, {3840, 2160}};
    }
    // The position is not recorded, so the tests check which window moved and when, not where it
    // went.
    void move(std::string_view label, lp::Position) override { calls.push_back("move " + std::string(label)); }
    void set_logical_size(std::string_view label, double, double) override {
        calls.push_back("size " + std::string(label));
    }
    // A size is recorded as "limit" and nullopt as "unlimit", which keeps setting and lifting a
    // limit apart in calls.
    void set_max_size(std::string_view label, std::optional<lp::Size> size) override {
        calls.push_back((size ? "limit " : "unlimit ") + std::string(label));
    }
    void show(std::string_view label) override { calls.push_back("show " + std::string(label)); }
    // Hiding also changes what visible() answers afterwards, whereas show() only records the call.
    void hide(std::string_view label) override {
        calls.push_back("hide " + std::string(label));
        shown[std::string(label)] = false;
    }
    void emit_to(std::string_view label, std::string_view event, const std::string&) override {
        calls.push_back(std::string(event) + " " + std::string(label));
    }
};

class SettingsWindow : public ::testing::Test {
protected:
    // The hooks capture the fixture and read its members when called, so a test may change
    // maximized_ or size_ after make(). The returned object must not be used once the fixture is
    // gone.
    std::shared_ptr<SettingsWindowEvents> make() {
        app_lib::settings_window::Hooks hooks;
        hooks.windows = &windows_;
        // The policy goes into the same list as the window calls, so one comparison also proves
        // that it comes after the hiding.
        hooks.sync_activation_policy = [this] { windows_.calls.push_back("policy"); };
        hooks.start_persister = tasks_.starter();
        // The three window questions share one counter, which lets a test tell a persister that
        // asked nothing from one that asked and then did not save.
        hooks.maximized = [this] {
            ++queries_;
            return maximized_;
        };
        hooks.fullscreen = [this] {
            ++queries_;
            return fullscreen_;
        };
        // The string alternative carries an error text in place of a size; it still counts as a
        // query.
        hooks.outer_size = [this]() -> std::variant<lp::Size, std::string> {
            ++queries_;
            if (size_error_) return *size_error_;
            return size_;
        };
        // The call is recorded before the error is returned, so a failed save still shows up in
        // saves_. A nullopt result means the save succeeded.
        hooks.save_size = [this](std::optional<WindowSize> size) {
            saves_.push_back(size);
            return save_error_;
        };
        hooks.log = [this](std::string_view line) { lines_.emplace_back(line); };
        return std::make_shared<SettingsWindowEvents>(std::move(hooks));
    }

    Windows windows_;
    shell_test::TimedTasks tasks_;
    bool maximized_ = false;
    bool fullscreen_ = false;
    // Differs from the 1440x960 that Windows reports for settings, so a saved 1500x1000 can only
    // have come from the outer_size hook.
    lp::Size size_{1500, 1000};
    std::optional<std::string> size_error_;
    std::optional<std::string> save_error_;
    int queries_ = 0;
    // An empty vector means no save was made; a nullopt element means a save was made without a
    // size.
    std::vector<std::optional<WindowSize>> saves_;
    std::vector<std::string> lines_;
};

TEST_F(SettingsWindow, CloseHidesBothWindowsThenFollowsThePolicy) {
    auto events = make();
    EXPECT_TRUE(events->on_event(WindowEvent::CloseRequested));
    EXPECT_EQ(windows_.calls, (std::vector<std::string>{"hide settings", "hide live_preview", "policy"}));

    // Without a live preview window only the settings window is hidden.
    windows_.shown.erase("live_preview");
    windows_.calls.clear();
    // The first close already marked settings as hidden, yet it is hidden again: closing does not
    // depend on the window being visible.
    EXPECT_TRUE(events->on_event(WindowEvent::CloseRequested));
    EXPECT_EQ(windows_.calls, (std::vector<std::string>{"hide settings", "policy"}));
}

TEST_F(SettingsWindow, MovesAndResizesKeepThePreviewDockedInTheirOrder) {
    auto events = make();
    EXPECT_FALSE(events->on_event(WindowEvent::Moved));
    EXPECT_EQ(windows_.calls, (std::vector<std::string>{"live_preview://max_size live_preview", "move live_preview"}));
    windows_.calls.clear();
    EXPECT_FALSE(events->on_event(WindowEvent::Resized));
    // A resize docks the preview exactly as a move does and only then limits the settings window.
    EXPECT_EQ(windows_.calls, (std::vector<std::string>{"live_preview://max_size live_preview", "move live_preview",
                                                        "limit settings"}));
    windows_.calls.clear();
    EXPECT_FALSE(events->on_event(WindowEvent::Other));
    EXPECT_TRUE(windows_.calls.empty());
    // Moves do not count as resizes.
    EXPECT_EQ(events->resize_generation(), 1u);
}

TEST_F(SettingsWindow, TenResizes50msApartSaveOnceWithTheOuterSize) {
    auto events = make();
    for (int i = 0; i < 10; ++i) {
        // Skipping the first wait puts the resizes at 0, 50, ... 450 ms, so the last persister is
        // due at 450 + 400 = 850 ms.
        if (i > 0) tasks_.advance(50ms);
        events->on_event(WindowEvent::Resized);
    }
    // Each resize starts its own persister; earlier ones are not cancelled but find themselves
    // outdated when they wake.
    EXPECT_EQ(tasks_.started(), 10u);
    // The clock now stands at 849 ms. The ninth persister, started at 400 ms, woke at 800 ms.
    tasks_.advance(399ms);
    // The nine older persisters have woken and ended without reading the window.
    EXPECT_EQ(queries_, 0);
    EXPECT_TRUE(saves_.empty());
    tasks_.advance(1ms);
    EXPECT_EQ(saves_, (std::vector<std::optional<WindowSize>>{WindowSize{1500, 1000}}));
    // One question each for maximized, full screen and outer size, all from the single persister
    // that was still current.
    EXPECT_EQ(queries_, 3);
    EXPECT_EQ(tasks_.pending(), 0u);
    EXPECT_TRUE(lines_.empty());
}

// The resize at 0 ms is due at 400 ms and the move falls at 200 ms. If a move raised the resize
// generation, the persister would take itself for outdated and nothing would be saved.
TEST_F(SettingsWindow, AMoveWithinTheWaitDoesNotStopTheResizeFromSaving) {
    auto events = make();
    events->on_event(WindowEvent::Resized);
    tasks_.advance(200ms);
    events->on_event(WindowEvent::Moved);
    tasks_.advance(200ms);
    EXPECT_EQ(saves_.size(), 1u);
}

TEST_F(SettingsWindow, WhatTheWindowSaysDecidesTheSavedSize) {
    struct Case {
        const char* name;
        bool maximized;
        bool fullscreen;
        std::optional<std::string> size_error;
        std::optional<std::string> save_error;
        std::vector<std::optional<WindowSize>> saves;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"full screen: no size", false, true, std::nullopt, std::nullopt, {std::nullopt}, {}},
        {"zoomed: no size", true, false, std::nullopt, std::nullopt, {std::nullopt}, {}},
        {"restored: its outer size", false, false, std::nullopt, std::nullopt, {WindowSize{1500, 1000}}, {}},
        {"size unknown: nothing saved", false, false, "the window is gone", std::nullopt, {},
         {"korvel[lib]: persist_settings_window_size -- outer_size() Err: the window is gone"}},
        {"file not written: logged", false, false, std::nullopt, "could not write config to \"/x\": Permission denied",
         {WindowSize{1500, 1000}},
         {"korvel[lib]: persist_settings_window_size -- save_settings failed: could not write config to \"/x\": "
          "Permission denied"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        maximized_ = c.maximized;
        fullscreen_ = c.fullscreen;
        size_error_ = c.size_error;
        save_error_ = c.save_error;
        saves_.clear();
        lines_.clear();
        // The counter is compared per case, so it starts again from zero. The clock runs on across
        // cases, but each one advances the full 400 ms and so finishes its own persister.
        queries_ = 0;
        auto events = make();
        events->on_event(WindowEvent::Resized);
        tasks_.advance(400ms);
        EXPECT_EQ(saves_, c.saves);
        EXPECT_EQ(lines_, c.lines);
        // Maximized and full screen are both asked; the size only when neither.
        EXPECT_EQ(queries_, c.maximized || c.fullscreen ? 2 : 3);
    }
}

}  // namespace
