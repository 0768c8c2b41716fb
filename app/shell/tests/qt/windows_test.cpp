// The settings window, the live preview beside it and the status-bar icon in
// the Qt shell under a (virtual) display. Delays run on a clock the test
// moves, so no test waits for the 350 ms click or 400 ms resize intervals.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include "../core/timed_tasks.hpp"
#include "../test_files.hpp"
#include "app_lib/commands.hpp"
#include "app_lib/live_preview_window.hpp"
#include "app_lib/present.hpp"
#include "app_lib/qt_main_queue.hpp"
#include "app_lib/settings_window_handler.hpp"
#include "app_lib/status_bar.hpp"
#include "macos_sim/control.hpp"
#include "qt_test_main.hpp"
#include "switcher/overlay.hpp"

namespace {

using namespace std::chrono_literals;
using app_lib::App;
using app_lib::WebWindow;
using shell_test::kPageDeadlineMs;
namespace lp = app_lib::live_preview;

// Gives each test an App on a freshly reset simulated system, with direct pointers to the settings
// and preview windows. The App owns both windows, so the pointers are valid only between SetUp and
// TearDown.
class Windows : public testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        app_lib::ShellHooks hooks;
        // No page command is handled here: the tests call the program's functions themselves or go
        // through its command router.
        hooks.router = [](app_lib::bridge::Invocation&) { return false; };
        hooks.home = home_.path();
        // The presentation's diagnostic threads only log, seconds later.
        previous_starter_ = switcher::overlay::set_diagnostic_thread_starter([](std::function<void()>) {});
        app_ = std::make_unique<App>(app_config::build_shell_config(assets::embedded()), std::move(hooks), queue_);
        app_->create_windows();
        queue_.start();
        settings_ = app_->window("settings");
        preview_ = app_->window("live_preview");
        // Expected positions are computed from the real screen, so the tests do not depend on the
        // size of the virtual display.
        screen_ = settings_->screen()->geometry();
    }
    void TearDown() override {
        // Destroys the windows too, so settings_ and preview_ must not be used after this line.
        app_.reset();
        switcher::overlay::set_diagnostic_thread_starter(std::move(previous_starter_));
        QTest::qWait(0);
    }

    // Moves the window before showing it, so it appears in place, and returns once it is exposed,
    // when its frame can be measured.
    void show_settings_at(QPoint where) {
        settings_->move(where);
        settings_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(settings_, kPageDeadlineMs));
    }

    shell_test::TempDir home_;
    app_lib::QtMainQueue queue_;
    std::unique_ptr<App> app_;
    switcher::overlay::ThreadStarter previous_starter_;
    WebWindow* settings_ = nullptr;
    WebWindow* preview_ = nullptr;
    QRect screen_;
};

TEST_F(Windows, OpeningThePreviewPlacesItBesideTheSettingsWindowAndLimitsIt) {
    // The positions below are plain sums of pixels and hold only at a scale factor of 1.
    ASSERT_EQ(settings_->devicePixelRatioF(), 1.0) << "the virtual display has no scaling";
    show_settings_at({100, 100});
    // The windows are placed by their outer frames, so the widths include a frame if the display
    // draws one.
    const int sw = settings_->frameGeometry().width();
    const int pw = preview_->frameGeometry().width();

    app_lib::set_settings_preview_window_open(*app_, true);
    EXPECT_TRUE(preview_->isVisible());
    // The pair does not fit to the right: the settings window moves left, at
    // most to the screen's edge, and the preview follows it.
    const int x = std::max(screen_.x(), std::min(100, screen_.right() + 1 - sw - pw - 12));
    // For example, with frames of 720 and 860 on a screen 1280 wide at 0, the pair would need x =
    // 1280 - 720 - 860 - 12 = -312, so x is held at 0 and the preview starts at 732. On a screen
    // 1920 wide the limit is 328, and the window stays at 100.
    EXPECT_EQ(settings_->frameGeometry().topLeft(), QPoint(x, 100));
    EXPECT_EQ(preview_->frameGeometry().topLeft(), QPoint(x + sw + 12, 100));
    // The settings window may grow only as far as the preview and the gap leave room, but never
    // below 720. On the 1280 screen 408 is left, so 720 applies; on the 1920 screen it is 1048.
    // The frame is then taken off, because Qt limits the inner width.
    EXPECT_EQ(settings_->maximumWidth(),
              std::max(720, screen_.width() - (pw + 12)) - (sw - settings_->geometry().width()));

    // The page reports a smaller content: the preview takes it and stays docked.
    auto& router = app_lib::commands::program_router();
    app_lib::add_live_preview_commands(router, *app_);
    // Built by hand as the bridge would deliver it from the preview's page; the answer is thrown
    // away, since only the effect on the window matters.
    app_lib::bridge::Invocation call{"sync_live_preview_content_size", nlohmann::json{{"width", 400}, {"height", 300}},
                                     "live_preview", app_lib::bridge::Reply([](bool, std::string) {})};
    ASSERT_TRUE(router.handle(call));
    EXPECT_EQ(preview_->size(), QSize(400, 300));
    // The settings window's position is read again, as docking a narrower preview may have moved
    // it. The preview's own width plays no part in its left edge.
    EXPECT_EQ(preview_->frameGeometry().topLeft(), QPoint(settings_->frameGeometry().x() + sw + 12, 100));

    app_lib::set_settings_preview_window_open(*app_, false);
    EXPECT_FALSE(preview_->isVisible());
    // The limit exists only while the preview is open; closing it must give the settings window
    // its full range back.
    EXPECT_EQ(settings_->maximumWidth(), QWIDGETSIZE_MAX);
}

TEST_F(Windows, AHiddenPreviewStaysWhereItIsWhenTheSettingsWindowMoves) {
    // The returned object is what reacts to the window's events, so each test keeps it in a local
    // for as long as it moves or resizes the window.
    auto events = app_lib::attach_settings_window_events(*app_);
    ASSERT_TRUE(events);
    show_settings_at({50, 60});
    const QPoint before = preview_->frameGeometry().topLeft();
    settings_->move(80, 90);
    // The handler follows only an open preview, so neither the docking nor the width limit may be
    // applied here.
    EXPECT_EQ(preview_->frameGeometry().topLeft(), before);
    EXPECT_EQ(settings_->maximumWidth(), QWIDGETSIZE_MAX);
}

TEST_F(Windows, MovingTheSettingsWindowKeepsTheOpenPreviewDocked) {
    auto events = app_lib::attach_settings_window_events(*app_);
    show_settings_at({0, 0});
    app_lib::set_settings_preview_window_open(*app_, true);
    // Made small so that the pair fits beside each other and the move is not corrected: with a
    // frame of 720, a window at x = 20 puts the preview at 752 and its right edge at 1052.
    app_lib::sync_live_preview_content_size(*app_, 300, 200);
    settings_->move(20, 150);
    EXPECT_EQ(preview_->frameGeometry().topLeft(),
              QPoint(20 + settings_->frameGeometry().width() + 12, 150));
}

TEST_F(Windows, TenResizes50msApartGiveOneSaveWithTheOuterSize) {
    shell_test::TimedTasks tasks;
    std::vector<std::optional<switcher::platform::WindowSize>> saves;
    // Starts from the program's own hooks and replaces just two: the delay, which now runs on the
    // test's clock, and the save, which records the size and reports no error.
    auto hooks = app_lib::settings_window_hooks(*app_);
    hooks.start_persister = tasks.starter();
    hooks.save_size = [&](std::optional<switcher::platform::WindowSize> size) -> std::optional<std::string> {
        saves.push_back(size);
        return std::nullopt;
    };
    auto events = app_lib::attach_settings_window_events(*app_, std::move(hooks));
    show_settings_at({10, 10});
    // Showing the window can itself count as a resize. A second on the clock lets such a save
    // happen, and it is then discarded, so that only the ten resizes below are counted.
    tasks.advance(1s);
    saves.clear();
    const std::uint64_t before = events->resize_generation();

    // The pauses add up to 450 ms, more than the 400 ms interval. A delay counted from the first
    // resize would have ended in the middle, so a single save proves that each resize starts it
    // again.
    for (int i = 1; i <= 10; ++i) {
        if (i > 1) tasks.advance(50ms);
        settings_->resize(720 + 10 * i, 480 + 5 * i);
    }
    EXPECT_EQ(events->resize_generation(), before + 10);
    // Both sides of the limit are tested: nothing at 399 ms after the last resize, the save at 400
    // ms.
    tasks.advance(399ms);
    EXPECT_TRUE(saves.empty());
    tasks.advance(1ms);
    const QSize outer = settings_->frameGeometry().size();
    ASSERT_EQ(saves.size(), 1u);
    ASSERT_TRUE(saves[0].has_value());
    EXPECT_EQ(saves[0]->width, static_cast<std::uint32_t>(outer.width()));
    EXPECT_EQ(saves[0]->height, static_cast<std::uint32_t>(outer.height()));
    // The last resize asks for 720 + 10 * 10 = 820 inside, and the saved width is that plus the
    // frame.
    EXPECT_EQ(outer.width(), 820 + (outer.width() - settings_->width()));
}

TEST_F(Windows, ClosingTheSettingsWindowHidesBothAndLeavesTheApplicationAnAccessory) {
    auto events = app_lib::attach_settings_window_events(*app_);
    app_lib::present_settings(*app_);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings_, kPageDeadlineMs));
    EXPECT_EQ(sys::NSApp_activationPolicy(), sys::NSApplicationActivationPolicyRegular);
    app_lib::set_settings_preview_window_open(*app_, true);
    ASSERT_TRUE(preview_->isVisible());

    // Qt's close() returns false when the window ignores the request; hiding is done by the
    // handler instead, so the same window can be presented again.
    EXPECT_FALSE(settings_->close()) << "the close is refused";
    EXPECT_FALSE(settings_->isVisible());
    EXPECT_FALSE(preview_->isVisible());
    EXPECT_EQ(app_->window("settings"), settings_) << "the window is kept";
    EXPECT_EQ(sys::NSApp_activationPolicy(), sys::NSApplicationActivationPolicyAccessory);

    // Presented again, with its frosted background put under the page again.
    app_lib::present_settings(*app_);
    EXPECT_TRUE(settings_->isVisible());
    const auto panel = sim::panel(static_cast<std::uintptr_t>(settings_->winId()));
    ASSERT_TRUE(panel.has_value());
    // One view after two presentations: the background is replaced, not stacked on the earlier
    // one.
    EXPECT_EQ(panel->effect_views.size(), 1u);
}

// Adds the status-bar icon to the windows, with its delays on the test's clock and its exit and
// log recorded.
class StatusBar : public Windows {
protected:
    // Fills in only what the test left open, so a test can bring its own exit or image; the log is
    // always the fixture's. An empty result from setup_tray means success. The icon is then
    // fetched from the program router's state, and the reference points to the object kept there.
    app_lib::StatusBarIcon& setup(app_lib::TrayOptions options = {}) {
        if (!options.now) options.now = tasks_.clock();
        if (!options.start_waiter) options.start_waiter = tasks_.starter();
        if (!options.exit) options.exit = [this](int status) { exits_.push_back(status); };
        options.log = [this](std::string_view line) { lines_.emplace_back(line); };
        EXPECT_EQ(app_lib::setup_tray(*app_, std::move(options)), std::nullopt);
        auto icon = app_lib::commands::program_router().state().find<app_lib::StatusBarIcon>();
        EXPECT_TRUE(icon);
        return *icon;
    }
    // Sends only the release of the button, which is the event the click rule acts on.
    static void left_click(app_lib::StatusBarIcon& icon) {
        icon.on_event({app_lib::tray::EventKind::Click, app_lib::tray::MouseButton::Left,
                       app_lib::tray::ButtonState::Up});
    }
    void close_menu(app_lib::StatusBarIcon& icon) {
        icon.menu().hide();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !icon.menu().isVisible(); }, kPageDeadlineMs));
    }

    shell_test::TimedTasks tasks_;
    std::vector<int> exits_;
    std::vector<std::string> lines_;
};

TEST_F(StatusBar, TheIconHasItsMenuTooltipAndTemplateImageWithOrWithoutAHost) {
    auto& icon = setup();
    // A virtual display has no status-bar host: the icon is made all the same.
    EXPECT_TRUE(icon.icon().isVisible() || !QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_EQ(icon.icon().toolTip(), QStringLiteral("Korvel"));
    EXPECT_FALSE(icon.icon().icon().isNull());
    // As a mask the image gives only its shape and the system chooses the colour, which suits
    // light and dark bars.
    EXPECT_TRUE(icon.icon().icon().isMask());
    EXPECT_EQ(icon.icon().contextMenu(), &icon.menu());
    const auto actions = icon.menu().actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), QString::fromUtf8("Switcher Settings\xE2\x80\xA6"));
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), QStringLiteral("Quit Korvel"));
    for (QAction* a : actions) {
        EXPECT_TRUE(a->isEnabled());
        EXPECT_TRUE(a->shortcut().isEmpty());
    }
    EXPECT_TRUE(lines_.empty());
}

TEST_F(StatusBar, ADamagedImageFallsBackToTheApplicationsIconInItsOwnColours) {
    const QIcon app_icon = QApplication::windowIcon();
    QPixmap red(16, 16);
    red.fill(Qt::red);
    // The fallback needs an application icon that is certainly there, so a plain red one is set
    // and the earlier one put back at the end.
    QApplication::setWindowIcon(QIcon(red));
    // Forty bytes keep the PNG signature and header, 33 bytes together, but no usable picture
    // data: the image looks right at its start and still fails to load.
    const std::string damaged = std::string(app_lib::tray::icon_png().substr(0, 40));
    app_lib::TrayOptions options;
    options.icon_png = damaged;
    auto& icon = setup(std::move(options));
    ASSERT_EQ(lines_.size(), 1u);
    // Only the start is compared, as the reason that follows it comes from the image loader.
    EXPECT_EQ(lines_[0].rfind("korvel: failed to load tray icon, falling back to app icon: ", 0), 0u) << lines_[0];
    EXPECT_FALSE(icon.icon().icon().isNull());
    EXPECT_FALSE(icon.icon().icon().isMask());
    QApplication::setWindowIcon(app_icon);
}

TEST_F(StatusBar, ClicksOnTheClockOpenTheMenuOrTheSettings) {
    auto& icon = setup();
    // Two clicks 200 ms apart: the settings, never the menu.
    left_click(icon);
    // 200 ms is within the 350 ms in which a first click waits for a second, so the second click
    // must cancel the waiting menu. The two seconds below show that it does not open late.
    tasks_.advance(200ms);
    left_click(icon);
    EXPECT_TRUE(settings_->isVisible());
    tasks_.advance(2s);
    EXPECT_FALSE(icon.menu().isVisible());
    settings_->hide();

    // One click: the menu pops up under the icon 350 ms later, not before.
    left_click(icon);
    tasks_.advance(349ms);
    EXPECT_FALSE(icon.menu().isVisible());
    tasks_.advance(1ms);
    EXPECT_TRUE(icon.menu().isVisible());
    close_menu(icon);

    // A right click is the status-bar service's own: the rule only logs it.
    lines_.clear();
    icon.on_event({app_lib::tray::EventKind::Click, app_lib::tray::MouseButton::Right, app_lib::tray::ButtonState::Up});
    tasks_.advance(2s);
    EXPECT_FALSE(icon.menu().isVisible());
    EXPECT_EQ(lines_, std::vector<std::string>{
                          "korvel[lib]: on_tray_icon_event Click { button: Right, button_state: Up }"});
}

TEST_F(StatusBar, TheMenuItemsPresentTheSettingsAndQuit) {
    auto& icon = setup();
    // Triggers the menu's actions directly, without opening the menu. The exit hook records the
    // status, so quitting does not end the test program.
    icon.action("settings")->trigger();
    EXPECT_TRUE(settings_->isVisible());
    icon.action("quit")->trigger();
    EXPECT_EQ(exits_, std::vector<int>{0});
}

TEST_F(StatusBar, QuitEndsTheEventLoopWithStatusZero) {
    app_lib::TrayOptions options;
    // Set before setup(), which would otherwise put in the recording hook; here the real exit is
    // what is tested.
    options.exit = [](int status) { QCoreApplication::exit(status); };
    auto& icon = setup(std::move(options));
    QEventLoop loop;
    // Fires only once the loop runs, because an exit requested before exec() would have no loop to
    // end.
    QTimer::singleShot(0, [&] { icon.action("quit")->trigger(); });
    // A loop that QCoreApplication::exit does not end fails on this time-out.
    QTimer::singleShot(kPageDeadlineMs, [&] { loop.exit(77); });
    // The time-out ends the loop with 77, so a 0 can only come from the quit action.
    EXPECT_EQ(loop.exec(), 0);
}

}  // namespace

int main(int argc, char** argv) { return shell_test::run_qt_tests(argc, argv); }
