// The window-event thread over a gate of its own, on the stand-in's clock:
// when batches are due and what they carry.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "macos_sys/host/threads.hpp"
#include "observer_fixture.hpp"

namespace {

using namespace observer_fixture;
using Lines = std::vector<std::string>;
using focus_observer::kStructureLane;
using focus_observer::kTitleLane;

// Runs the real window-event loop on a gate that belongs to the test, and notes the thread's name
// both as it was requested and as the running thread sees it.
class WindowEventThread : public ObserverTest {
protected:
    void SetUp() override {
        ObserverTest::SetUp();
        thread_ =
            focus_observer::spawn_window_events(gate, *cache, [this](std::string name, std::function<void()> body) {
                started_as = name;
                return sys::host::spawn_thread(std::move(name), [this, body = std::move(body)] {
                    // Written on the new thread, so a test may read it only after the thread has
                    // been joined.
                    running_as = sys::host::current_thread_name();
                    body();
                });
            });
    }
    void TearDown() override {
        // Closing comes first because the loop runs until its gate is closed; a join before that
        // would not return. The whole function may run twice, as joinable() is false after the
        // first join.
        gate.close();
        if (thread_.joinable()) thread_.join();
    }

    void advance(std::chrono::nanoseconds by) {
        sim::advance(by);
        // Waits until the thread has dealt with the new time. Without this, requests() could look
        // before a due batch was sent. The assertion leaves this helper but not the test that
        // called it.
        ASSERT_TRUE(gate.settle(kPatience)) << "window-event thread did not settle";
    }

    focus_observer::EventGate gate;
    std::string started_as;
    std::string running_as;

private:
    std::thread thread_;
};

TEST_F(WindowEventThread, RunsUnderItsNameAndEndsWhenClosed) {
    gate.record(kStructureLane, "focus");
    advance(250ms);
    EXPECT_EQ(requests(), Lines{"event(focus) x1"});
    gate.close();
    // Called by hand to join the thread before running_as is read. gtest calls it once more
    // afterwards.
    TearDown();
    EXPECT_EQ(started_as, "korvel-window-events");
    EXPECT_EQ(running_as, "korvel-window-events");
}

TEST_F(WindowEventThread, AStreamOfEventsIsCutAfterThreeSeconds) {
    // A lane-0 event every 200 ms keeps pushing the quiet period on.
    for (int i = 0; i < 15; ++i) {
        gate.record(kStructureLane, i % 2 ? "created" : "focus");
        // Events fall at 0, 200, up to 2800 ms, each within the 250 ms quiet period of the one
        // before. The last step stops at 2999 ms, just short of the cut. By the quiet period alone
        // the batch would wait until 3050 ms.
        advance(i < 14 ? 200ms : 199ms);
        EXPECT_EQ(requests(), Lines{}) << "at " << i * 200 << " ms";
    }
    advance(1ms);
    EXPECT_EQ(requests(), Lines{"event(focus+created) x15"}) << "due 3 s after the first event";
}

TEST_F(WindowEventThread, BatchesAreHalfASecondApart) {
    gate.record(kStructureLane, "destroyed");
    advance(250ms);
    ASSERT_EQ(requests(), Lines{"event(destroyed) x1"});
    advance(10ms);
    gate.record(kStructureLane, "focus");
    // The first batch left at 250 ms, so the next may leave at 750 ms. This event comes at 260 ms
    // and its lane is due at 510 ms, yet at 749 ms nothing may have been sent.
    advance(489ms);
    EXPECT_EQ(requests(), Lines{}) << "the lane is due, the interval is not over";
    advance(1ms);
    EXPECT_EQ(requests(), Lines{"event(focus) x1"});
}

TEST_F(WindowEventThread, ATitleWaitsForItsLaneUnlessAStructureEventTakesItAlong) {
    gate.record(kTitleLane, "title");
    gate.record(kTitleLane, "title");
    advance(1499ms);
    EXPECT_EQ(requests(), Lines{});
    advance(1ms);
    EXPECT_EQ(requests(), Lines{"event(title) x2"});

    advance(2s);
    gate.record(kTitleLane, "title");
    advance(100ms);
    gate.record(kStructureLane, "focus");
    // The title alone would wait 1500 ms. The focus comes 100 ms after it and is due 250 ms later,
    // so both leave at 350 ms, with labels in the order they were recorded.
    advance(249ms);
    EXPECT_EQ(requests(), Lines{});
    advance(1ms);
    EXPECT_EQ(requests(), Lines{"event(title+focus) x2"});
}

TEST_F(WindowEventThread, NothingRecordedMeansNoRefreshHoweverLongItWaits) {
    advance(60s);
    EXPECT_EQ(requests(), Lines{});
    EXPECT_EQ(gate.pending(), 0u);
}

// Events recorded from several threads while the window-event thread takes
// batches: every event is counted in exactly one refresh.
TEST(WindowEventThreads, EventsFromSeveralThreadsAreEachCountedOnce) {
    sim::reset();
    sim::set_uniform_call_cost(0ns);
    auto [sender, receiver] = daemon::request_channel();
    daemon::DaemonCache cache(sender, std::make_shared<state::PlatformState>(), {}, {}, {});
    focus_observer::EventGate gate;
    // The thread works on gate and cache by reference, so it is joined before either goes out of
    // scope.
    std::thread events = focus_observer::spawn_window_events(gate, cache);

    constexpr int kThreads = 4;
    constexpr int kEach = 400;
    const char* labels[] = {"focus", "created", "title", "destroyed"};
    std::vector<std::thread> recorders;
    std::atomic<int> done{0};
    for (int t = 0; t < kThreads; ++t) {
        recorders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) gate.record(t == 2 ? kTitleLane : kStructureLane, labels[t]);
            done.fetch_add(1);
        });
    }
    while (done.load() < kThreads) {
        // The clock moves while the recorders run, so batches are taken in the middle of
        // recording, which is where an event could be lost or counted twice.
        sim::advance(100ms);
        ASSERT_TRUE(gate.settle(kPatience));
    }
    for (auto& r : recorders) r.join();
    // Longer than the title lane's 1.5 s and the gap between batches, so whatever was recorded
    // last is due as well.
    sim::advance(5s);
    ASSERT_TRUE(gate.settle(kPatience));
    gate.close();
    events.join();

    std::uint64_t counted = 0;
    int batches = 0;
    for (;;) {
        auto received = receiver.recv_timeout(0ns);
        auto* request = std::get_if<daemon::DaemonRequest>(&received);
        if (!request) break;
        const auto& event = std::get<daemon::DaemonRequest::Event>(request->value);
        EXPECT_FALSE(event.labels.empty());
        // How the events are split into batches depends on timing, so the test checks the sum: 4
        // threads with 400 events each make 1600.
        counted += event.coalesced;
        ++batches;
    }
    EXPECT_EQ(counted, std::uint64_t{kThreads * kEach});
    EXPECT_GE(batches, 1);
    EXPECT_EQ(gate.pending(), 0u);
}

}  // namespace
