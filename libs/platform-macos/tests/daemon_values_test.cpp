/*
 * Pins the text of formatted durations and the behaviour of the request channel once its receiving
 * end is destroyed. The durations are a table of inputs and exact strings. The channel test sends
 * once while the receiver lives, destroys it, then sends again directly and through a cache built
 * on the same sender.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "platform_macos/daemon.hpp"

namespace {

using namespace std::chrono_literals;
using platform_macos::daemon::format_duration;

TEST(DaemonFormatDuration, LargestUnitWithoutTrailingZeros) {
    struct Case {
        std::chrono::nanoseconds duration;
        const char* text;
    };
    // The unit is the largest that fits at least once, and digits are kept, not rounded:
    // 999999999ns stays below 1s as 999.999999ms. Negative durations are clamped to 0ns.
    const Case cases[] = {
        {0ns, "0ns"},
        {999ns, "999ns"},
        {1us, "1\u00b5s"},
        {1500ns, "1.5\u00b5s"},
        {183250us, "183.25ms"},
        {1ms, "1ms"},
        {999999999ns, "999.999999ms"},
        {1s, "1s"},
        {45s + 1ns, "45.000000001s"},
        {2500ms, "2.5s"},
        {-5ms, "0ns"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_duration(c.duration), c.text) << c.duration.count();
}

TEST(DaemonChannel, SendsToADaemonThatIsGoneAreIgnored) {
    auto [sender, receiver] = platform_macos::daemon::request_channel();
    platform_macos::daemon::DaemonCache cache(sender, nullptr, {}, {}, {});
    EXPECT_TRUE(sender.send({platform_macos::daemon::DaemonRequest::Workspace{}}));
    { auto gone = std::move(receiver); }

    std::promise<platform_macos::activation::Result> reply;
    auto answer = reply.get_future();
    EXPECT_FALSE(sender.send({platform_macos::daemon::DaemonRequest::Activate{"x", std::move(reply)}}));
    cache.send({platform_macos::daemon::DaemonRequest::Workspace{}});  // no effect, no failure
    cache.set_spaces_layer(true);
    EXPECT_TRUE(cache.spaces_layer());
    // The request never reached a daemon: its reply channel is closed unanswered.
    EXPECT_THROW((void)answer.get(), std::future_error);
}

}  // namespace
