// The machine's power events as the program logs them.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app_lib/sysevents.hpp"
#include "macos_sim/control.hpp"
#include "macos_sim/test_host.hpp"

namespace {

using sim::PowerEvent;

class SyseventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        // The line is copied, since a string_view may point to text that does not outlive the
        // call.
        sysevents::macos::observe([this](std::string_view line) { lines_.emplace_back(line); });
    }
    void TearDown() override { sim::reset(); }

    std::vector<std::string> lines_;
};

// Each case compares the whole list, so a doubled, missing or swapped line fails it.
TEST_F(SyseventsTest, EachPowerEventLogsItsLabelInTheOrderPosted) {
    struct Case {
        const char* name;
        std::vector<PowerEvent> posted;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"sleep then wake",
         {PowerEvent::WillSleep, PowerEvent::DidWake},
         {"korvel[power]: system will sleep", "korvel[power]: system did wake"}},
        {"screens",
         {PowerEvent::ScreensDidSleep, PowerEvent::ScreensDidWake},
         {"korvel[power]: screens did sleep", "korvel[power]: screens did wake"}},
        {"wake without a sleep", {PowerEvent::DidWake}, {"korvel[power]: system did wake"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One observer serves all the cases, so the lines of the case before must go first.
        lines_.clear();
        for (const PowerEvent e : c.posted) sim::post_power_event(e);
        // The lines are compared only after the queue has run, as the events are delivered from
        // it.
        sim::test_host::drain_main_queue();
        EXPECT_EQ(lines_, c.logged);
    }
}

// An application's start, activation and end are workspace notifications too, but not power
// events.
TEST_F(SyseventsTest, OtherWorkspaceNotificationsLogNothing) {
    sim::AppSpec app;
    app.bundle_id = "org.example.Ledger";
    const pid_t pid = sim::launch_app(app);
    sim::activate_app(pid);
    sim::quit_app(pid);
    // Without this the list would be empty merely because nothing had been delivered yet.
    sim::test_host::drain_main_queue();
    EXPECT_EQ(lines_, std::vector<std::string>{});
}

}  // namespace
