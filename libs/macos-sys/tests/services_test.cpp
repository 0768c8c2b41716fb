#include "macos_sys/host/services.hpp"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "macos_sys/host/threads.hpp"
#include "macos_sys/host/warm.hpp"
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

struct Priority {
    bool raised = false;
    int policy = -1;
    int started_thread_policy = -1;
};

// Raises a fresh thread, then reads its policy and that of a thread it starts.
Priority raise_in_new_thread() {
    Priority seen;
    sys::host::spawn_thread("korvel-test", [&] {
        seen.raised = sys::host::make_current_thread_interactive();
        seen.policy = sched_getscheduler(0);
        std::thread([&] { seen.started_thread_policy = sched_getscheduler(0); }).join();
    }).join();
    return seen;
}

// A thread started interactive: its policy and that of a thread it starts.
Priority start_interactive() {
    std::promise<Priority> result;
    sys::host::start_detached_interactive_thread([&] {
        Priority seen;
        seen.policy = sched_getscheduler(0);
        std::thread([&] { seen.started_thread_policy = sched_getscheduler(0); }).join();
        result.set_value(seen);
    });
    return result.get_future().get();
}

TEST(ThreadPriority, AnInteractiveThreadRunsAheadButWhatItStartsDoesNot) {
    const bool allowed = raise_in_new_thread().raised;
    for (const auto& [how, seen] : {std::pair{"raised itself", raise_in_new_thread()},
                                    std::pair{"started so", start_interactive()}}) {
        SCOPED_TRACE(how);
        EXPECT_EQ(seen.policy, allowed ? SCHED_FIFO | SCHED_RESET_ON_FORK : SCHED_OTHER);
        EXPECT_EQ(seen.started_thread_policy, SCHED_OTHER)
            << "capture threads must not inherit the key path's priority";
    }
}

// Takes the right to real-time scheduling from the calling thread, then
// raises it and starts a thread; 0 when all stayed ordinary.
int run_without_the_right() {
    rlimit none{};
    getrlimit(RLIMIT_RTPRIO, &none);
    none.rlim_cur = 0;
    setrlimit(RLIMIT_RTPRIO, &none);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    syscall(SYS_capget, &header, data);
    data[CAP_SYS_NICE / 32].effective &= ~(1U << (CAP_SYS_NICE % 32));
    syscall(SYS_capset, &header, data);  // this thread's, passed to the threads it starts

    const bool raised = sys::host::make_current_thread_interactive();
    const int policy = sched_getscheduler(0);
    const Priority started = start_interactive();
    std::fprintf(stderr, "raised=%d policy=%d started=%d its thread=%d\n", raised, policy, started.policy,
                 started.started_thread_policy);
    const bool ordinary = !raised && policy == SCHED_OTHER && started.policy == SCHED_OTHER &&
                          started.started_thread_policy == SCHED_OTHER;
    return ordinary ? 0 : 1;
}

// In a process of its own: the lost right must not reach a later test's
// threads.
TEST(ThreadPriorityDeathTest, WithoutTheRightThreadsStayOrdinaryAndStillStart) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(run_without_the_right()), ::testing::ExitedWithCode(0),
                "raised=0 policy=0 started=0 its thread=0");
}

// In a process of its own, where no body ever ran: the spares are started
// ahead on request.
int prepare_then_count() {
    sys::host::prepare_interactive_spares();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (sys::host::detail::interactive_spares_waiting() < sys::host::detail::kInteractiveSpares &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    std::fprintf(stderr, "waiting=%d\n", sys::host::detail::interactive_spares_waiting());
    return 0;
}

TEST(ThreadPriorityDeathTest, SparesAreStartedAheadOnRequest) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(prepare_then_count()), ::testing::ExitedWithCode(0),
                "waiting=" + std::to_string(sys::host::detail::kInteractiveSpares));
}

// Bodies started interactive from several threads at once, and two started
// back to back once the spares wait: each runs once, on a thread of its own,
// and the two are taken by the waiting spares.
TEST(ThreadPriorityThreads, EveryBodyRunsOnceOnAThreadOfItsOwn) {
    const bool allowed = raise_in_new_thread().raised;
    constexpr int kStarters = 3;
    constexpr int kEach = 20;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<int, int>> ran;  // bodies run by that thread so far, its policy
    bool held = false;                      // bodies wait while this is set
    const auto body = [&] {
        thread_local int bodies = 0;
        ++bodies;
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return !held; });
        ran.emplace_back(bodies, sched_getscheduler(0));
        cv.notify_all();
    };
    const auto wait_for = [&](std::size_t count) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 30s, [&] { return ran.size() >= count; });
    };
    std::vector<std::thread> starters;
    for (int i = 0; i < kStarters; ++i) {
        starters.emplace_back([&] {
            for (int j = 0; j < kEach; ++j) sys::host::start_detached_interactive_thread(body);
        });
    }
    for (auto& t : starters) t.join();
    ASSERT_TRUE(wait_for(kStarters * kEach));

    const auto deadline = std::chrono::steady_clock::now() + 30s;
    constexpr int kSpares = sys::host::detail::kInteractiveSpares;
    while (sys::host::detail::interactive_spares_waiting() < kSpares && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(sys::host::detail::interactive_spares_waiting(), kSpares) << "spares are started after bodies";
    {
        std::lock_guard lock(mutex);
        held = true;
    }
    // Handed over back to back, once to a spare spinning for it: the spinner
    // takes one, and the others are woken for the rest.
    sys::host::keep_interactive_spare_warm(1h);
    while (sys::host::WarmWindow::machine_can_spin() && !sys::host::detail::interactive_spare_spinning() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    for (int i = 0; i < kSpares; ++i) sys::host::start_detached_interactive_thread(body);
    // No body has ended, so no new spare has come: all were handed over.
    EXPECT_EQ(sys::host::detail::interactive_spares_waiting(), 0);
    sys::host::keep_interactive_spare_warm(0s);
    {
        std::lock_guard lock(mutex);
        held = false;
        cv.notify_all();
    }
    ASSERT_TRUE(wait_for(kStarters * kEach + kSpares));

    std::lock_guard lock(mutex);
    EXPECT_EQ(ran.size(), std::size_t{kStarters * kEach + kSpares});
    for (const auto& [bodies, policy] : ran) {
        EXPECT_EQ(bodies, 1) << "a thread ran two bodies";
        EXPECT_EQ(policy, allowed ? SCHED_FIFO | SCHED_RESET_ON_FORK : SCHED_OTHER);
    }
}

}  // namespace
