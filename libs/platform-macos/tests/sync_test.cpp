/*
 * Pins down when the named locks become poisoned and how later attempts to lock them end. An
 * exception thrown while a mutex guard or a write guard is held poisons the lock; one that unwinds
 * past a read guard does not. After that lock(), read() and write() kill the process with the
 * lock's name, while lock_checked() returns an empty optional.
 */
#include "platform_macos/sync.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using platform_macos::sync::Mutex;
using platform_macos::sync::RwLock;

void fail_while_holding(Mutex<int>& m) {
    try {
        auto guard = m.lock();
        *guard = 2;
        // Unwinding destroys the guard before the handler runs, so the mutex is already poisoned
        // when this function returns.
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
}

TEST(SyncDeathTest, APoisonedMutexIsFatalWithItsName) {
    Mutex<int> m("icon cache", 1);
    fail_while_holding(m);
    EXPECT_TRUE(m.is_poisoned());
    // The statement dies in a child process, so the test itself carries on.
    EXPECT_DEATH(m.lock(), "^icon cache mutex poisoned\n");
}

TEST(SyncDeathTest, APoisonedReaderWriterLockIsFatalWithItsName) {
    RwLock<int> lock("daemon cache", 0);
    try {
        auto guard = lock.write();
        throw std::runtime_error("writer failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_DEATH(lock.read(), "^daemon cache lock poisoned\n");
    EXPECT_DEATH(lock.write(), "^daemon cache lock poisoned\n");
}

TEST(Sync, CheckedLockingReportsPoisoningInsteadOfDying) {
    Mutex<int> m("tab visuals", 1);
    {
        auto guard = m.lock_checked();
        ASSERT_TRUE(guard.has_value());
        EXPECT_EQ(**guard, 1);
    }
    fail_while_holding(m);
    EXPECT_FALSE(m.lock_checked().has_value());
    EXPECT_FALSE(m.lock_checked().has_value()) << "poisoning stays";
}

TEST(Sync, OnlyAFailureWhileHoldingPoisons) {
    Mutex<int> m("window MRU history", 0);
    // Cleanup that takes and releases the lock while an exception unwinds past it
    // is no failure of the lock's holder.
    struct LocksOnUnwind {
        Mutex<int>& m;
        // Runs with an exception already in flight, so a guard that only asked whether one exists
        // on release would poison the mutex here.
        ~LocksOnUnwind() {
            auto guard = m.lock();
            *guard = 5;
        }
    };
    try {
        LocksOnUnwind cleanup{m};
        throw std::runtime_error("failed without the lock");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(m.is_poisoned());
    EXPECT_EQ(*m.lock(), 5);

    RwLock<int> lock("daemon cache spaces", 0);
    try {
        auto reader = lock.read();
        throw std::runtime_error("reader failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(lock.is_poisoned()) << "readers cannot leave the value half-written";
}

TEST(Sync, GuardsGiveTheValueAndTheNativeLock) {
    Mutex<std::vector<int>> m("refresh gate");
    std::condition_variable cv;
    auto guard = m.lock();
    guard->push_back(3);
    EXPECT_TRUE(guard.native().owns_lock());
    // The wait needs the real unique_lock; it releases the mutex and takes it again before
    // returning, so the guard may still read the value.
    cv.wait_for(guard.native(), std::chrono::milliseconds(0));
    EXPECT_EQ(guard->size(), 1u);
}

}  // namespace
