#include "macos_sys/host/services.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "macos_sys/host/threads.hpp"
#include "test_host.hpp"

namespace {

using namespace std::chrono_literals;

TEST(HostServices, TheInstalledClockIsTheOneEveryoneReads) {
    const auto before = sys::host::MonotonicClock::now();
    host_test::clock().advance(45s);
    EXPECT_EQ(sys::host::MonotonicClock::now() - before, 45s);
    sys::host::sleep_for(3ms);
    EXPECT_EQ(sys::host::MonotonicClock::now() - before, 45s + 3ms) << "a sleep on a hand-moved clock moves it";
}

TEST(HostServicesDeathTest, ASecondInstallationIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static sys::host::SteadyClock other_clock;
    static sys::host::PosixChildProcesses other_children;
    EXPECT_DEATH(sys::host::install({&other_clock, &host_test::main_queue(), &other_children}), "installed twice");
    EXPECT_DEATH(sys::host::install({&other_clock, nullptr, &other_children}), "one missing");
}

TEST(HostClockThreads, WaitsEndWhenTheInstalledClockPassesTheirDeadline) {
    std::mutex m;
    std::condition_variable cv;
    std::atomic<bool> done{false};
    const auto deadline = sys::host::MonotonicClock::now() + 10s;
    std::thread waiter([&] {
        std::unique_lock lock(m);
        EXPECT_FALSE(sys::host::wait_until(lock, cv, deadline, [] { return false; }));
        done = true;
    });
    host_test::clock().advance(9s);
    EXPECT_FALSE(done.load());
    host_test::clock().advance(1s);
    waiter.join();
    EXPECT_TRUE(done.load());
    EXPECT_GE(sys::host::MonotonicClock::now(), deadline);
}

TEST(SteadyClock, CountsRealTime) {
    sys::host::SteadyClock steady;
    const auto start = steady.now();
    steady.sleep_for(2ms);
    EXPECT_GE(steady.now() - start, 2ms);
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    const auto deadline = steady.now() + 1ms;
    while (steady.now() < deadline) steady.wait_slice(lock, cv, deadline);
    EXPECT_GE(steady.now(), deadline);
}

TEST(ThreadNames, FullNamesAreKeptAndTheSystemGetsFifteenBytes) {
    struct Case {
        const char* full;
        const char* os;
    };
    for (const Case& c : {Case{"korvel-daemon", "daemon"}, Case{"korvel-permission-request", "permission-requ"},
                          Case{"worker", "worker"}, Case{"korvel-", "korvel-"},
                          Case{"abcdefghijklmn\xC3\xA9", "abcdefghijklmn"}}) {
        EXPECT_EQ(sys::host::os_thread_name(c.full), c.os) << c.full;
    }
    std::string seen;
    sys::host::spawn_thread("korvel-window-events", [&] { seen = sys::host::current_thread_name(); }).join();
    EXPECT_EQ(seen, "korvel-window-events");
    EXPECT_EQ(sys::host::current_thread_name(), "") << "an unnamed thread has no name";
}

}  // namespace
