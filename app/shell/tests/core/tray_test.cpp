// The status-bar icon's menu and its click rule on a clock the test moves.

#include "app_lib/tray.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "timed_tasks.hpp"

namespace {

using namespace std::chrono_literals;
using app_lib::tray::ButtonState;
using app_lib::tray::EventKind;
using app_lib::tray::MouseButton;
using app_lib::tray::TrayEvent;

TEST(TrayMenu, ItemsTextsAndWhatEachDoes) {
    ASSERT_EQ(app_lib::tray::kMenu.size(), 3u);
    EXPECT_EQ(app_lib::tray::kMenu[0].id, "settings");
    EXPECT_EQ(app_lib::tray::kMenu[0].text, "Switcher Settings\xE2\x80\xA6");
    EXPECT_TRUE(app_lib::tray::kMenu[1].id.empty());
    EXPECT_EQ(app_lib::tray::kMenu[2].id, "quit");
    EXPECT_EQ(app_lib::tray::kMenu[2].text, "Quit Korvel");
    EXPECT_EQ(app_lib::tray::kTooltip, "Korvel");

    struct Case {
        const char* id;
        std::vector<int> exits;
        int presented;
    };
    // Only "quit" is expected to exit, with status 0, so `exits` holds statuses rather than a
    // flag. An id the handler does not act on still gets its log line.
    for (const Case& c : {Case{"quit", {0}, 0}, Case{"settings", {}, 1}, Case{"other", {}, 0}, Case{"", {}, 0}}) {
        SCOPED_TRACE(c.id);
        std::vector<int> exits;
        int presented = 0;
        std::vector<std::string> lines;
        app_lib::tray::on_menu_event(c.id, {[&](int status) { exits.push_back(status); }, [&] { ++presented; },
                                            [&](std::string_view line) { lines.emplace_back(line); }});
        EXPECT_EQ(exits, c.exits);
        EXPECT_EQ(presented, c.presented);
        EXPECT_EQ(lines, std::vector<std::string>{"korvel[lib]: on_menu_event id=\"" + std::string(c.id) + "\""});
    }
}

// Reads the header at fixed offsets of the PNG format: 8 bytes of signature, 4 of length, the type
// at 12, 13 bytes of data from 16 and a 4-byte checksum, 33 in all. The fatal size check keeps
// those reads in range.
TEST(TrayMenu, TheStoredIconIsA44PixelRgbaPng) {
    const std::string_view png = app_lib::tray::icon_png();
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        // The cast to unsigned char stops a byte of 0x80 or more from being sign-extended into the
        // upper bits. Bytes 00 00 00 2C give 0x2C, which is 44.
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
        return v;
    };
    EXPECT_EQ(be32(16), 44u);  // width
    EXPECT_EQ(be32(20), 44u);  // height
    EXPECT_EQ(png[24], 8);     // bits per channel
    EXPECT_EQ(png[25], 6);     // colour type: RGBA
    // The closing chunk carries no data, so it is 12 bytes long: length, type, checksum. Its type
    // therefore starts 8 bytes from the end.
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
}

TEST(TrayEvents, DebugText) {
    EXPECT_EQ(debug_text(TrayEvent{EventKind::Click, MouseButton::Left, ButtonState::Up}),
              "Click { button: Left, button_state: Up }");
    EXPECT_EQ(debug_text(TrayEvent{EventKind::DoubleClick, MouseButton::Right, ButtonState::Down}),
              "DoubleClick { button: Right, button_state: Down }");
    EXPECT_EQ(debug_text(TrayEvent{EventKind::Leave, MouseButton::Middle, ButtonState::Up}),
              "Leave { button: Middle, button_state: Up }");
}

// The rule reads its time and starts its waiters through the same tasks_, so advancing that clock
// both ages the last click and wakes the waiters. What the rule shows goes into outcomes_ in
// order. The fixture shares its name with the class under test, hence the full qualification
// below.
class ClickRule : public ::testing::Test {
protected:
    app_lib::tray::ClickRule& rule() {
        if (!rule_) {
            rule_.emplace(app_lib::tray::ClickHooks{
                tasks_.clock(), tasks_.starter(), [this] { outcomes_.push_back("menu"); },
                [this] { outcomes_.push_back("settings"); }, [this](std::string_view line) { lines_.emplace_back(line); }});
        }
        return *rule_;
    }
    void left_click() { rule().on_event(TrayEvent{EventKind::Click, MouseButton::Left, ButtonState::Up}); }

    // Declared before rule_, so it outlives the rule whose hooks point into it.
    shell_test::TimedTasks tasks_;
    std::vector<std::string> outcomes_;
    std::vector<std::string> lines_;
    std::optional<app_lib::tray::ClickRule> rule_;
};

TEST_F(ClickRule, LeftClicksOnTheClock) {
    struct Case {
        const char* name;
        // Gaps before each click after the first.
        std::vector<std::chrono::milliseconds> gaps;
        std::vector<std::string> outcomes;
    };
    // The first click needs no gap, so n gaps make n + 1 clicks. Three quick clicks fall at 0, 100
    // and 200 ms: the first two pair up, and the third waits alone until 550 ms for its menu.
    const Case cases[] = {
        {"one click: the menu, 350 ms later", {}, {"menu"}},
        {"two clicks 200 ms apart: the settings, never the menu", {200ms}, {"settings"}},
        {"two clicks 349 ms apart: a double click", {349ms}, {"settings"}},
        {"exactly 350 ms is not a double click", {350ms}, {"menu", "menu"}},
        {"two clicks 1.2 s apart: two menus", {1200ms}, {"menu", "menu"}},
        {"two clicks 999 ms apart: two menus", {999ms}, {"menu", "menu"}},
        {"three quick clicks: settings, then the third starts afresh", {100ms, 100ms}, {"settings", "menu"}},
        {"four quick clicks: two double clicks", {100ms, 100ms, 100ms}, {"settings", "settings"}},
        {"a single click then a double click", {500ms, 100ms}, {"menu", "settings"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rule_.reset();
        outcomes_.clear();
        left_click();
        // The clock moves before the click, so a waiter due within the gap runs first. With a gap
        // of 350 ms the waiter falls due exactly then and shows the menu, and the next click
        // starts a new wait.
        for (const auto gap : c.gaps) {
            tasks_.advance(gap);
            left_click();
        }
        tasks_.advance(5s);
        EXPECT_EQ(outcomes_, c.outcomes);
        // Each left release counts, the second of a double click too: two gaps give 3.
        EXPECT_EQ(rule().click_generation(), c.gaps.size() + 1);
        EXPECT_EQ(tasks_.pending(), 0u);
    }
}

TEST_F(ClickRule, TheMenuWaitsForTheWholeIntervalAndAWaiterOvertakenStandsDown) {
    left_click();
    tasks_.advance(349ms);
    EXPECT_TRUE(outcomes_.empty());
    tasks_.advance(1ms);
    EXPECT_EQ(outcomes_, std::vector<std::string>{"menu"});

    // A click 400 ms after the first: the first waiter already showed the
    // menu; one whose click has been followed by another before it wakes does nothing.
    outcomes_.clear();
    const std::size_t started = tasks_.started();
    left_click();
    tasks_.advance(340ms);
    left_click();  // 340 ms: a double click, the waiter of the first stands down
    tasks_.advance(2s);
    EXPECT_EQ(outcomes_, std::vector<std::string>{"settings"});
    EXPECT_EQ(tasks_.started(), started + 1) << "a double click starts no waiter";
}

TEST_F(ClickRule, AClockThatWentBackwardsCountsAsADoubleClick) {
    left_click();
    // The second click is now stamped 5 s before the first, so the time between them is negative
    // and below 350 ms. Advancing by 10 s then passes the first waiter's due time as well.
    tasks_.rewind(5s);
    left_click();
    tasks_.advance(10s);
    EXPECT_EQ(outcomes_, std::vector<std::string>{"settings"});
}

TEST_F(ClickRule, OnlyALeftButtonReleaseCountsAndEveryEventIsLogged) {
    const TrayEvent ignored[] = {
        {EventKind::Click, MouseButton::Left, ButtonState::Down},
        {EventKind::Click, MouseButton::Right, ButtonState::Up},
        {EventKind::Click, MouseButton::Middle, ButtonState::Up},
        {EventKind::DoubleClick, MouseButton::Left, ButtonState::Up},
        {EventKind::Enter, MouseButton::Left, ButtonState::Up},
        {EventKind::Move, MouseButton::Left, ButtonState::Up},
        {EventKind::Leave, MouseButton::Left, ButtonState::Up},
    };
    left_click();
    for (const auto& e : ignored) {
        // Seven steps of 10 ms keep every ignored event within 350 ms of the click, where one
        // wrongly counted would turn the menu into the settings.
        tasks_.advance(10ms);
        rule().on_event(e);
    }
    tasks_.advance(1s);
    // The ignored events between did not make a double click or cancel the menu.
    EXPECT_EQ(outcomes_, std::vector<std::string>{"menu"});
    EXPECT_EQ(rule().click_generation(), 1u);
    ASSERT_EQ(lines_.size(), 8u);
    EXPECT_EQ(lines_[0], "korvel[lib]: on_tray_icon_event Click { button: Left, button_state: Up }");
    EXPECT_EQ(lines_[2], "korvel[lib]: on_tray_icon_event Click { button: Right, button_state: Up }");
}

}  // namespace
