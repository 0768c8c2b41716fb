/*
 * Exercises the channel that carries values from many sender copies to one receiver: the order of
 * serving, urgent values, timeouts, closing and release of what was never received. A receive ends
 * in a value, TimedOut or Disconnected, and the tests tell the last two apart because only
 * Disconnected means that all senders are gone. Timeouts run on the simulated clock, so a test
 * with a waiting receiver must first see the wait begin and then advance the time.
 */
#include "platform_macos/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "macos_sim/control.hpp"

namespace platform_macos::channel {
namespace {

using namespace std::chrono_literals;

// Move-only values: the channel never copies what it carries.
using Value = std::unique_ptr<std::string>;

// Gives nullopt for both a timeout and a closed channel; tests that need to know which one look at
// the variant itself.
std::optional<std::string> text_of(Receiver<Value>::Received received) {
    if (auto* value = std::get_if<Value>(&received)) return **value;
    return std::nullopt;
}

TEST(Channel, CopiesOfTheSenderFeedOneQueueInArrivalOrder) {
    auto [sender, receiver] = make_channel<Value>();
    const Sender<Value> copy = sender;
    EXPECT_TRUE(sender.send(std::make_unique<std::string>("first")));
    EXPECT_TRUE(copy.send(std::make_unique<std::string>("second")));
    EXPECT_EQ(text_of(receiver.recv_timeout(0ns)), "first");
    EXPECT_EQ(text_of(receiver.recv_timeout(0ns)), "second");
    // The queue is empty but both senders still exist, so the answer is TimedOut and not
    // Disconnected.
    EXPECT_TRUE(std::holds_alternative<Receiver<Value>::TimedOut>(receiver.recv_timeout(0ns)));
}

TEST(Channel, UrgentValuesOvertakeWaitingOnesAndEachKindKeepsItsOrder) {
    // The predicate passed here decides which values are urgent; without one, as in the test
    // above, values are served purely in arrival order.
    auto [sender, receiver] = make_channel<Value>([](const Value& v) { return v->starts_with("key"); });
    EXPECT_FALSE(receiver.urgent_waiting());
    for (const char* text : {"icon 1", "key 1", "icon 2", "key 2"}) sender.send(std::make_unique<std::string>(text));
    EXPECT_TRUE(receiver.urgent_waiting());
    EXPECT_EQ(text_of(receiver.recv_timeout(0ns)), "key 1");
    EXPECT_EQ(text_of(receiver.recv_timeout(0ns)), "key 2");
    EXPECT_FALSE(receiver.urgent_waiting());
    EXPECT_EQ(text_of(receiver.recv_timeout(0ns)), "icon 1");
    // Sent while "icon 2" has been waiting since the start, and still served before it: urgency is
    // weighed at each receive, not once for a batch.
    sender.send(std::make_unique<std::string>("key 3"));
    EXPECT_EQ(text_of(receiver.recv_timeout(0ns)), "key 3");
    EXPECT_EQ(text_of(receiver.recv_timeout(0ns)), "icon 2");
    // Both kinds are served before the end of the channel is reported.
    sender.send(std::make_unique<std::string>("icon 3"));
    sender.send(std::make_unique<std::string>("key 4"));
    { auto gone = std::move(sender); }
    // With an hour as the timeout and nobody moving the clock, these receives can only return
    // because a value or the end of the channel is already there.
    EXPECT_EQ(text_of(receiver.recv_timeout(1h)), "key 4");
    EXPECT_EQ(text_of(receiver.recv_timeout(1h)), "icon 3");
    EXPECT_TRUE(std::holds_alternative<Receiver<Value>::Disconnected>(receiver.recv_timeout(1h)));
}

// A value is taken without waiting only when it is the one a receive would
// hand out next and it passes the test: a waiting urgent value blocks the
// others, and a value that fails blocks the ones behind it.
TEST(Channel, TakingWithoutWaitingKeepsTheServingOrder) {
    auto [sender, receiver] = make_channel<Value>([](const Value& v) { return v->starts_with("key"); });
    const auto icon = [](const Value& v) { return v->starts_with("icon"); };
    EXPECT_FALSE(receiver.try_recv_if(icon));
    for (const char* text : {"icon 1", "icon 2", "preview 1", "icon 3"}) sender.send(std::make_unique<std::string>(text));
    // The result is an optional around the value, hence the double dereference; a refused take
    // leaves the value in the queue.
    auto first = receiver.try_recv_if(icon);
    ASSERT_TRUE(first);
    EXPECT_EQ(**first, "icon 1");
    sender.send(std::make_unique<std::string>("key 1"));
    EXPECT_FALSE(receiver.try_recv_if(icon)) << "a key waits: it comes first";
    EXPECT_EQ(text_of(receiver.recv_timeout(0ns)), "key 1");
    auto second = receiver.try_recv_if(icon);
    ASSERT_TRUE(second);
    EXPECT_EQ(**second, "icon 2");
    EXPECT_FALSE(receiver.try_recv_if(icon)) << "icon 3 stays behind the preview";
    EXPECT_EQ(text_of(receiver.recv_timeout(0ns)), "preview 1");
    auto third = receiver.try_recv_if(icon);
    ASSERT_TRUE(third);
    EXPECT_EQ(**third, "icon 3");
    EXPECT_TRUE(std::holds_alternative<Receiver<Value>::TimedOut>(receiver.recv_timeout(0ns)));
}

TEST(Channel, ClosesWhenTheLastSenderCopyGoesButQueuedValuesComeFirst) {
    auto [sender, receiver] = make_channel<Value>();
    // Held in an optional so that this copy can be destroyed at a chosen moment with reset().
    std::optional<Sender<Value>> copy(sender);
    sender.send(std::make_unique<std::string>("left behind"));
    { auto gone = std::move(sender); }
    EXPECT_EQ(text_of(receiver.recv_timeout(0ns)), "left behind");
    EXPECT_TRUE(std::holds_alternative<Receiver<Value>::TimedOut>(receiver.recv_timeout(0ns)))
        << "one copy still sends";
    copy->send(std::make_unique<std::string>("last"));
    copy.reset();
    EXPECT_EQ(text_of(receiver.recv_timeout(1h)), "last");
    EXPECT_TRUE(std::holds_alternative<Receiver<Value>::Disconnected>(receiver.recv_timeout(1h)));
}

TEST(Channel, SendingToAGoneReceiverFailsAndQueuedValuesAreDropped) {
    auto [sender, receiver] = make_channel<std::shared_ptr<int>>();
    auto queued = std::make_shared<int>(1);
    sender.send(queued);
    // One reference is held here and one by the queue, which makes the count a probe for whether
    // the channel still owns the value.
    EXPECT_EQ(queued.use_count(), 2);
    { auto gone = std::move(receiver); }
    EXPECT_EQ(queued.use_count(), 1) << "the receiver's end releases what it never took";
    EXPECT_FALSE(sender.send(queued));
    // The failed send has not kept its argument either, or the count would be 2.
    EXPECT_EQ(queued.use_count(), 1);
}

// A warm receiver spins for its next value instead of sleeping; what it
// receives and when it gives up must not change.
constexpr std::chrono::nanoseconds kCold{0};
// Longer than the 45 s wait below, so the warm round stays warm from start to timeout.
constexpr std::chrono::nanoseconds kWarm = std::chrono::hours(1);

TEST(ChannelThreads, AWaitEndsOnTheSeamsClockNotInRealTime) {
    for (const auto warm : {kCold, kWarm}) {
        SCOPED_TRACE(warm == kWarm ? "warm" : "cold");
        auto [sender, receiver] = make_channel<Value>();
        receiver.warm(warm);
        std::optional<Receiver<Value>::Received> got;
        std::thread waiter([&, r = std::move(receiver)]() mutable { got.emplace(r.recv_timeout(45s)); });
        // The wait must have begun before the clock moves. Otherwise the 45 s would be counted
        // from the later time, the two advances would not reach the end, and join() would hang.
        ASSERT_TRUE(sender.wait_for_receiver_waits(1, 20s));
        sim::advance(44s);
        // At 44 of 45 s the receiver is still in its first wait; the last second ends it.
        EXPECT_EQ(sender.receiver_waits(), 1u);
        sim::advance(1s);
        waiter.join();
        ASSERT_TRUE(got);
        EXPECT_TRUE(std::holds_alternative<Receiver<Value>::TimedOut>(*got));
    }
}

TEST(ChannelThreads, ValuesOfEverySenderArriveWholeAndInEachSendersOrder) {
    for (const auto warm : {kCold, kWarm}) {
        SCOPED_TRACE(warm == kWarm ? "warm" : "cold");
        auto [sender, receiver] = make_channel<Value>();
        constexpr int kSenders = 4;
        constexpr int kEach = 200;
        std::vector<std::thread> senders;
        for (int s = 0; s < kSenders; ++s) {
            // Each thread owns its copy of the sender, so the channel stays open until the last
            // thread has finished with it.
            senders.emplace_back([s, copy = sender, warm] {
                for (int i = 0; i < kEach; ++i) {
                    // Warming from the sending side wakes a sleeping receiver to spin.
                    if (i % 50 == 0) copy.warm(warm);
                    copy.send(std::make_unique<std::string>(std::to_string(s) + ":" + std::to_string(i)));
                }
            });
        }
        { auto gone = std::move(sender); }
        // The sequence number expected next from each sender. Values of different senders may
        // interleave freely, but "2:7" must come directly after "2:6" among those of sender 2.
        std::vector<int> next(kSenders, 0);
        int received = 0;
        for (;;) {
            auto r = receiver.recv_timeout(1h);
            // The way out of the loop. It depends on the original sender having been dropped
            // above, since one living copy would keep the channel open.
            if (std::holds_alternative<Receiver<Value>::Disconnected>(r)) break;
            const std::string text = *std::get<Value>(r);
            const int s = std::stoi(text.substr(0, text.find(':')));
            EXPECT_EQ(text, std::to_string(s) + ":" + std::to_string(next[static_cast<std::size_t>(s)]));
            ++next[static_cast<std::size_t>(s)];
            ++received;
        }
        for (auto& t : senders) t.join();
        // Nothing may be lost at the close: 4 senders with 200 values each make 800.
        EXPECT_EQ(received, kSenders * kEach);
    }
}

}  // namespace
}  // namespace platform_macos::channel
