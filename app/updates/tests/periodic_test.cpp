#include <gtest/gtest.h>

#include "macos_sim/control.hpp"
#include "release_server.hpp"
#include "updates/commands.hpp"
#include "updates/periodic.hpp"

namespace updates {
namespace {

using testing::eventually;
using testing::UpdatesFixture;
using namespace std::chrono_literals;

using PeriodicUpdateCheck = UpdatesFixture;

// The host clock here is the stand-in's: it moves only when the test (or the
// server, standing for a slow check) moves it.
TEST_F(PeriodicUpdateCheck, RunsTwentySecondsAfterStartThenSixHoursAfterEachCheck) {
    server_.publish("stable", "1.0.0");
    // Each check takes 7 seconds of the clock at the server.
    server_.on_manifest([] { sim::advance(7s); });
    const UpdatesHandle handle = start();
    const sys::host::Instant started = sim::now();
    PeriodicCheck task(app_, handle);
    EXPECT_EQ(task.next_due(), started + 20s);

    sim::advance(19s);
    sim::advance(1s);
    ASSERT_TRUE(eventually([&] { return task.checks_done() == 1; }));
    auto events = host_.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].at, started + 20s) << "the first check began as soon as it was due";
    EXPECT_EQ(events[1].at, started + 27s);
    EXPECT_EQ(task.next_due(), started + 27s + 21'600s) << "counted from the end of the check";

    // A check on request in between does not move the schedule.
    server_.on_manifest({});
    (void)commands::check_for_updates(app_, handle);
    EXPECT_EQ(task.next_due(), started + 27s + 21'600s);
    host_.clear();

    // Had the next one been due six hours after the first began, this would run it.
    sim::advance(21'600s - 1s);
    sim::advance(1s);
    ASSERT_TRUE(eventually([&] { return task.checks_done() == 2; }));
    events = host_.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].at, started + 27s + 21'600s);
    EXPECT_EQ(server_.manifest_requests("stable"), 3);
}

TEST_F(PeriodicUpdateCheck, EndsWhileWaiting) {
    const UpdatesHandle handle = start();
    { PeriodicCheck task(app_, handle); }
    EXPECT_TRUE(host_.events().empty());
    EXPECT_EQ(server_.manifest_requests("stable"), 0);
}

}  // namespace
}  // namespace updates
