/*
 * Checks when a gate that collects events lets them out as one batch. Events go in through record
 * with a lane, a label and an instant; due_time then tells when the batch is ready, and take
 * empties the gate and returns the joined labels with the event count. The expected times follow
 * from a quiet period of 250 ms on lane 0 and 1500 ms on lane 1, a cap of 3000 ms after a lane's
 * first event, and 500 ms between batches. No test sleeps, since each instant is passed in.
 */
#include "switcher_core/refresh_gate.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace switcher_core::refresh_gate {
namespace {

using std::chrono::milliseconds;

// A clock of the test's own: the gate reads no clock, it works on the
// instants of whichever clock it is given (the program gives it the seam's).
struct HandClock {
    using rep = std::int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<HandClock>;
    // There is no now() here, so a gate that tried to read its clock would not compile with this
    // type.
    static constexpr bool is_steady = true;
};
using Gate = RefreshGate<HandClock>;
using Instant = Gate::Instant;

class RefreshGateTest : public ::testing::Test {
protected:
    // Instants are offsets from an arbitrary origin.
    static Instant at(int ms) { return Instant{} + std::chrono::hours(1) + milliseconds(ms); }
    // googletest builds a new fixture for each test, so each one starts with an empty gate and no
    // earlier emission.
    Gate gate;
};

TEST_F(RefreshGateTest, NothingRecordedHasNoDueTime) {
    EXPECT_FALSE(gate.due_time());
    EXPECT_EQ(gate.take(at(0)), (RefreshBatch{"", 0}));
    EXPECT_FALSE(gate.due_time());
}

TEST_F(RefreshGateTest, SingleStructureEventIsDueAfterTheQuietPeriod) {
    gate.record(0, "focus", at(0));
    EXPECT_EQ(gate.due_time(), at(250));
    EXPECT_EQ(gate.take(at(250)), (RefreshBatch{"focus", 1}));
    EXPECT_FALSE(gate.due_time());
}

TEST_F(RefreshGateTest, SteadyStreamIsCappedAtMaxWaitAfterTheFirstEvent) {
    for (int t = 0; t <= 4000; t += 200) {
        gate.record(0, "created", at(t));
        // The quiet period restarts with each event until the cap wins: the event at 2600 gives
        // 2850, the one at 2800 would give 3050 and is held to 3000.
        const Instant expected = std::min(at(t + 250), at(3000));
        ASSERT_EQ(gate.due_time(), expected) << "after event at " << t;
        if (t >= 3000) {
            break;
        }
    }
    EXPECT_EQ(gate.due_time(), at(3000));
}

TEST_F(RefreshGateTest, OneBatchCarriesBothLanes) {
    gate.record(1, "title", at(0));
    EXPECT_EQ(gate.due_time(), at(1500));
    gate.record(0, "focus", at(100));
    // The earlier lane decides: 100 + 250 is before the title's 1500. The take at 350 empties lane
    // 1 too, long before its own deadline.
    EXPECT_EQ(gate.due_time(), at(350));
    EXPECT_EQ(gate.take(at(350)), (RefreshBatch{"title+focus", 2}));
    EXPECT_FALSE(gate.lanes()[1].deadline);
    EXPECT_FALSE(gate.lanes()[1].first_event);
    EXPECT_FALSE(gate.due_time());
}

TEST_F(RefreshGateTest, RepeatedLabelAppearsOnceButCountsEveryEvent) {
    gate.record(0, "focus", at(0));
    gate.record(0, "focus", at(10));
    gate.record(0, "created", at(20));
    gate.record(0, "focus", at(30));
    // Labels are joined in the order of their first appearance, while the count goes up with each
    // record call.
    EXPECT_EQ(gate.take(at(280)), (RefreshBatch{"focus+created", 4}));
}

TEST_F(RefreshGateTest, BurstOfTenFocusEventsIsOneRefresh) {
    for (int t = 0; t < 100; t += 10) {
        gate.record(0, "focus", at(t));
    }
    EXPECT_EQ(gate.due_time(), at(90 + 250));
    EXPECT_EQ(gate.take(at(340)), (RefreshBatch{"focus", 10}));
}

TEST_F(RefreshGateTest, MinIntervalSeparatesBatches) {
    gate.record(0, "focus", at(0));
    gate.take(at(250));
    gate.record(0, "focus", at(300));
    // Lane deadline 550 would be too soon after the emission at 250.
    EXPECT_EQ(gate.due_time(), at(750));
    gate.take(at(750));
    gate.record(0, "focus", at(2000));
    // 2000 + 250 is already past 750 + 500, so the interval has no effect here. Recording alone
    // leaves last_emit at 750.
    EXPECT_EQ(gate.due_time(), at(2250));
    EXPECT_EQ(gate.last_emit(), at(750));
}

TEST_F(RefreshGateTest, TitleLaneWaitsLongerAndIsStillBoundedByMaxWait) {
    for (int t = 0; t < 5000; t += 1000) {
        gate.record(1, "title", at(t));
    }
    // First event at 0: due at 3000 at the latest even though events keep coming.
    EXPECT_EQ(gate.due_time(), at(3000));
    // All five events are counted, even the one at 4000: take hands out what was recorded without
    // comparing instants.
    EXPECT_EQ(gate.take(at(3000)), (RefreshBatch{"title", 5}));
}

TEST_F(RefreshGateTest, MaxWaitCountsFromTheFirstEventAfterATake) {
    gate.record(0, "focus", at(0));
    gate.take(at(250));
    for (int t = 1000; t <= 4200; t += 200) {
        gate.record(0, "focus", at(t));
    }
    // The cap runs from the event at 1000, not from the one already taken at 0; without it the
    // last event would give 4450.
    EXPECT_EQ(gate.due_time(), at(4000));
}

TEST_F(RefreshGateTest, UnknownLaneIsRejected) {
    EXPECT_THROW(gate.record(2, "focus", at(0)), std::out_of_range);
    EXPECT_EQ(gate.count(), 0u);
    EXPECT_FALSE(gate.due_time());
}

TEST(RefreshGateClocks, WorksOnTheSteadyClockToo) {
    RefreshGate<std::chrono::steady_clock> gate;
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(5);
    gate.record(0, "focus", start);
    EXPECT_EQ(gate.due_time(), start + milliseconds(250));
}

}  // namespace
}  // namespace switcher_core::refresh_gate
