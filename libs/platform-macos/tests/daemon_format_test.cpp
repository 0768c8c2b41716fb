/*
 * Checks how durations are written for the log, in the largest unit whose whole part is not zero.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform_macos/daemon.hpp"

namespace {

using namespace std::chrono_literals;
using platform_macos::daemon::format_duration;

TEST(DaemonFormatDuration, LargestUnitWithoutTrailingZeros) {
    struct Case {
        std::chrono::nanoseconds duration;
        const char* text;
    };
    // One nanosecond below a second stays in milliseconds, 999.999999ms, without rounding up; a
    // negative duration prints as 0ns.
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

}  // namespace
