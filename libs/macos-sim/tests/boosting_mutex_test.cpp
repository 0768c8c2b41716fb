/*
 * Runs real threads against a lock that raises its ordinary holder to real-time scheduling while a
 * real-time thread waits, and checks that the holder is raised and then lowered again. The first
 * test fixes the order of events with atomics: the holder takes the lock, the waiter queues on it,
 * the holder sees its own policy change, lets go and looks once more. The second part drops that
 * ordering and lets six threads contend, judging the lock by a shared counter and by the policies
 * the ordinary threads end with.
 */
#include "boosting_mutex.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "macos_sys/host/threads.hpp"

namespace {

using namespace std::chrono_literals;

// Pid 0 means the calling thread. The kernel can add the reset-on-fork flag to the policy it
// returns, so the flag is masked off before comparing.
int policy_of_this_thread() { return sched_getscheduler(0) & ~SCHED_RESET_ON_FORK; }

// Waits for `done` with a deadline; false when the deadline passed.
template <class Done>
bool wait_until(Done done, std::chrono::seconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(BoostingMutex, ARealTimeWaiterRaisesTheOrdinaryHolderUntilItHasTheLock) {
    sim::BoostingMutex<std::timed_mutex> m;
    std::atomic<bool> refused{false}, held{false}, waiter_has_it{false}, checked{false};
    std::atomic<int> while_waited{-1}, afterwards{-1};
    std::thread holder([&] {
        m.lock();
        held = true;
        // The result is dropped: after a timeout while_waited records the ordinary policy, and the
        // expectation after the joins fails.
        wait_until([&] { return refused || policy_of_this_thread() == SCHED_FIFO; });
        while_waited = policy_of_this_thread();
        m.unlock();
        wait_until([&] { return refused || waiter_has_it; });
        afterwards = policy_of_this_thread();
        checked = true;
    });
    std::thread waiter([&] {
        if (!sys::host::make_current_thread_interactive()) {
            // Ends both of the holder's waits early, so the joins return and the test can skip.
            refused = true;
            return;
        }
        wait_until([&] { return held.load(); });
        m.lock();
        waiter_has_it = true;
        // Keeps the lock until the holder has read its lowered policy.
        wait_until([&] { return checked.load(); });
        m.unlock();
    });
    waiter.join();
    holder.join();
    if (refused) GTEST_SKIP() << "this machine refuses real-time scheduling";
    EXPECT_EQ(while_waited, SCHED_FIFO) << "the holder runs ahead of ordinary threads while waited for";
    EXPECT_EQ(afterwards, SCHED_OTHER) << "and is ordinary again once the waiter has the lock";
}

// Ordinary and real-time threads on one lock: it stays exclusive (also when
// taken again by its holder), and no ordinary thread is left raised, whatever
// the order in which holders let go and waiters look.
template <class M>
void hammer() {
    sim::BoostingMutex<M> m;
    constexpr int kOrdinary = 4;
    constexpr int kRealTime = 2;
    constexpr int kRounds = 20000;
    // A plain long: two threads inside the lock at once could lose an increment, and the total
    // would fall short of 20000 * 6 = 120000.
    long counter = 0;
    std::atomic<int> real_time_running{kRealTime};
    std::vector<int> policies(kOrdinary, -1);
    const auto round = [&] {
        std::lock_guard lock(m);
        if constexpr (std::is_same_v<M, std::recursive_timed_mutex>) {
            std::lock_guard again(m);
            ++counter;
        } else {
            ++counter;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kOrdinary; ++i) {
        threads.emplace_back([&, i] {
            for (int r = 0; r < kRounds; ++r) round();
            // A waiter may still raise a thread that has let go; it lowers it
            // again once it has the lock.
            ASSERT_TRUE(wait_until([&] { return real_time_running == 0; }));
            // Each thread writes its own slot, so no lock is needed; -1 stays if the wait above
            // failed.
            policies[static_cast<size_t>(i)] = policy_of_this_thread();
        });
    }
    for (int i = 0; i < kRealTime; ++i) {
        threads.emplace_back([&] {
            (void)sys::host::make_current_thread_interactive();
            for (int r = 0; r < kRounds; ++r) round();
            --real_time_running;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, long{kRounds} * (kOrdinary + kRealTime));
    for (int p : policies) EXPECT_EQ(p, SCHED_OTHER);
}

TEST(BoostingMutex, StaysExclusiveAndLeavesNoOrdinaryThreadRaised) { hammer<std::timed_mutex>(); }

TEST(BoostingMutex, RecursiveStaysExclusiveAndLeavesNoOrdinaryThreadRaised) {
    hammer<std::recursive_timed_mutex>();
}

}  // namespace
