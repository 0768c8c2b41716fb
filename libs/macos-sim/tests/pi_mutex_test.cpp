#include "pi_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "macos_sys/host/threads.hpp"

namespace {

// The calling thread's priority as the scheduler uses it now: below zero
// while it runs real-time, by its own policy or lent through a mutex.
int effective_priority() {
    std::ifstream in("/proc/thread-self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    // After the name: state is field 3, priority field 18.
    for (int i = 3; i <= 18; ++i) fields >> field;
    return std::stoi(field);
}

TEST(SimPiMutexThreads, AnInteractiveWaiterLendsTheOrdinaryHolderItsPriority) {
    sim::PiMutex<true> mutex;
    const int ordinary = effective_priority();
    ASSERT_GE(ordinary, 0);
    mutex.lock();
    mutex.lock();  // the world lock is taken again by callbacks

    std::atomic<int> raised{-1};
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        raised = sys::host::make_current_thread_interactive() ? 1 : 0;
        if (raised == 0) return;
        mutex.lock();
        got = true;
        mutex.unlock();
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool lent = false;
    while (!lent && raised != 0 && std::chrono::steady_clock::now() < deadline) {
        lent = effective_priority() < 0;
        std::this_thread::yield();
    }
    if (raised == 0) {
        waiter.join();
        mutex.unlock();
        mutex.unlock();
        GTEST_SKIP() << "this process may not run threads real-time";
    }
    EXPECT_TRUE(lent) << "the holder kept its ordinary priority";
    EXPECT_FALSE(got);
    mutex.unlock();
    EXPECT_FALSE(got) << "still held once";
    mutex.unlock();
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(effective_priority(), ordinary) << "the lent priority ends with the hold";
}

}  // namespace
