// The program's own page (the build of app/web embedded in the executable) in
// the three windows of the Qt shell: it loads from the embedded origin, picks
// its view by the window's label and talks to the shell over the bridge.

#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <string>
#include <vector>

#include "app_lib/run.hpp"
#include "app_lib/shell.hpp"
#include "qt_test_main.hpp"
#include "../test_files.hpp"

namespace {

using app_lib::App;
using app_lib::WebWindow;
using nlohmann::json;
using shell_test::eval;
using shell_test::kPageDeadlineMs;

// A switcher entry with every flag off and no icon. The id doubles as the label, so a test has one
// word to vary.
json entry(const std::string& id) {
    return {{"indent", 0},          {"id", id},
            {"label", id},          {"icon", nullptr},
            {"isGroup", false},     {"minimized", false},
            {"appIcon", nullptr},   {"isMinimizedGroup", false},
            {"isOtherGroup", false}, {"isPinned", false},
            {"isModeGroup", false}, {"isSpace", false},
            {"isSpaceGroup", false}, {"spaceClusterStart", false}};
}

class ProgramPage : public testing::Test {
protected:
    void SetUp() override {
        app_lib::ShellHooks hooks;
        // Answers debug_log itself and keeps its text under the window's label, which is what the
        // tests read in reported_. Other commands get false, meaning not handled here; a payload
        // that is not JSON makes std::get throw.
        hooks.router = [this](app_lib::bridge::Invocation& call) {
            if (call.name != "debug_log") return false;
            const json& payload = std::get<json>(call.payload);
            reported_.push_back(call.window_label + ": " + payload.value("message", std::string()));
            call.reply.resolve(nullptr);
            return true;
        };
        hooks.home = home_.path();
        app_ = std::make_unique<App>(app_config::build_shell_config(assets::embedded()), std::move(hooks),
                                     app_lib::program_main_queue());
        app_->create_windows();
    }
    void TearDown() override {
        // The App goes while reported_ still exists. Left to the fixture's destructor it would go
        // after it, as reported_ is declared later, and the router writes there.
        app_.reset();
        // One turn of the event loop lets what the teardown posted run before the next test.
        QTest::qWait(0);
    }

    // Until the page in `w` has mounted its view into the root element.
    void wait_for_view(WebWindow* w) {
        // A failure here ends this helper, not the test that called it.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return eval(w->page(), QStringLiteral("document.querySelector('#root > *') !== null")).toBool();
            },
            kPageDeadlineMs))
            << w->label();
    }

    shell_test::TempDir home_;
    std::unique_ptr<App> app_;
    std::vector<std::string> reported_;
};

TEST_F(ProgramPage, EachWindowPicksItsViewAndOnlyTheOverlayFollowsTheSwitcher) {
    for (WebWindow* w : app_->windows()) wait_for_view(w);
    // Waiting for the overlay first gives the two checks below their meaning: the views are
    // mounted and one page has subscribed, the others have not.
    ASSERT_TRUE(QTest::qWaitFor([&] { return app_->bridge().listening("main", "switcher://state"); }, kPageDeadlineMs));
    EXPECT_FALSE(app_->bridge().listening("settings", "switcher://state"));
    EXPECT_FALSE(app_->bridge().listening("live_preview", "switcher://state"));
    EXPECT_EQ(eval(app_->window("settings")->page(), QStringLiteral("document.querySelector('[data-view]').dataset.view"))
                  .toString(),
              QStringLiteral("settings"));
    // The front entry is read just on failure, when the list has one.
    EXPECT_TRUE(reported_.empty()) << reported_.front();
}

TEST_F(ProgramPage, TheOverlayShowsAStatePushedToItAndReportsOneItCannotRead) {
    WebWindow* overlay = app_->window("main");
    overlay->show();
    wait_for_view(overlay);
    // The push has to wait for the subscription; sent earlier it would find no listener in the
    // page.
    ASSERT_TRUE(QTest::qWaitFor([&] { return app_->bridge().listening("main", "switcher://state"); }, kPageDeadlineMs));

    // One row holding two entries, so the page must show one .switcher-row rather than two.
    const json state = {{"rows", {{{"entries", {entry("Safari"), entry("Terminal")}}, {"selectedIndex", 1}}}},
                        {"depth", 0},
                        {"visible", true},
                        {"preview", {{"status", "disabled"}}},
                        {"searchQuery", nullptr},
                        {"searchList", false}};
    app_->emit_all_text("switcher://state", state.dump());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return eval(overlay->page(), QStringLiteral("document.querySelectorAll('.switcher-panel .switcher-row').length"))
                       .toInt() == 1;
        },
        kPageDeadlineMs));

    // A push the page cannot read comes back through the bridge as a command.
    const std::string dropped = "main: switcher://state handler threw, this push was dropped: ";
    const auto reported_drop = [&] {
        return std::any_of(reported_.begin(), reported_.end(),
                           [&](const std::string& r) { return r.rfind(dropped, 0) == 0; });
    };
    // Shows that the good push had drawn no complaint so far, so the report awaited below belongs
    // to the bad one.
    EXPECT_FALSE(reported_drop());
    app_->emit_all("switcher://state", {{"rows", "not rows"}});
    EXPECT_TRUE(QTest::qWaitFor(reported_drop, kPageDeadlineMs)) << testing::PrintToString(reported_);
}

}  // namespace

// The Qt runner takes the place of the stock gtest main, and its result is the exit status.
int main(int argc, char** argv) { return shell_test::run_qt_tests(argc, argv); }
