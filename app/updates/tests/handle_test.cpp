/*
 * Tests the shared update status and the lock that puts checks and installs in a queue. A mutation
 * changes the status under its lock, then the resulting copy is sent to the pages and returned to
 * the caller, while snapshot reads the current copy. The check lock is separate: a turn lasts as
 * long as the object from take_check_turn lives, and waiting() tells how many callers are queued.
 * The threaded tests use that count to fix the order of events without sleeping for a guessed
 * time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "support.hpp"
#include "updates/handle.hpp"

namespace updates {
namespace {

using testing::FakeHost;

// Waits for a condition that other threads make true, with a deadline.
template <class Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The condition is tried before the clock is read, so one that already holds succeeds even
    // when the thread was delayed past the deadline.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(UpdatesHandle, EveryMutationEmitsTheCopyItReturns) {
    FakeHost host(std::nullopt);
    const UpdatesHandle handle(initial_status("1.0.0", "stable"));
    const UpdateStatus checking = handle.mutate_and_broadcast(host, mutation::begin_check());
    EXPECT_EQ(checking.state, UpdateState::checking);
    // Check failed in "downloading" changes nothing, yet it is announced.
    const UpdatesHandle downloading(initial_status("1.0.0", "stable"));
    downloading.mutate_and_broadcast(host, mutation::begin_download());
    const UpdateStatus unchanged = downloading.mutate_and_broadcast(host, mutation::check_failed("offline"));
    EXPECT_EQ(unchanged.state, UpdateState::downloading);
    EXPECT_EQ(unchanged.error, std::nullopt);

    const auto events = host.events();
    // Both handles emit to the same host, so index 0 belongs to the first handle and 1 and 2 to
    // the second. Equal payloads at 1 and 2 show that the refused change was sent again as it
    // stood.
    ASSERT_EQ(events.size(), 3u);
    for (const auto& e : events) EXPECT_EQ(e.name, "updates://status");
    EXPECT_EQ(events[0].payload, to_json(checking).dump());
    EXPECT_EQ(events[1].payload, events[2].payload);
    EXPECT_EQ(events[2].payload, to_json(unchanged).dump());
    EXPECT_EQ(handle.snapshot(), checking);
}

TEST(UpdatesHandle, CopiesShareOneStatus) {
    FakeHost host(std::nullopt);
    const UpdatesHandle handle(initial_status("1.0.0", "stable"));
    const UpdatesHandle copy = handle;
    copy.mutate_and_broadcast(host, mutation::channel_changed("dev"));
    EXPECT_EQ(handle.snapshot().channel, "dev");
}

TEST(UpdatesHandle, AFailedEmitKeepsTheChange) {
    FakeHost host(std::nullopt);
    host.fail_emits();
    const UpdatesHandle handle(initial_status("1.0.0", "stable"));
    // The host fails the emit, but the status was changed before it. The caller still gets the new
    // copy, and later snapshots agree with it.
    const UpdateStatus s = handle.mutate_and_broadcast(host, mutation::install_failed("no disk"));
    EXPECT_EQ(s.state, UpdateState::error);
    EXPECT_EQ(handle.snapshot().error, "no disk");
}

// Emits while reading the status back, as a page answering at once would.
class ReadingHost : public Host {
public:
    // The handle is kept by reference, so it must be declared before the host and outlive it.
    explicit ReadingHost(const UpdatesHandle& handle) : handle_(handle) {}
    void emit_to_pages(std::string_view, const nlohmann::ordered_json&) override { seen = handle_.snapshot(); }
    void notify(const std::string&, const std::string&) override {}
    UpdateStatus seen;

private:
    const UpdatesHandle& handle_;
};

TEST(UpdatesHandle, EmitsOnlyAfterReleasingTheStatusLock) {
    const UpdatesHandle handle(initial_status("1.0.0", "stable"));
    ReadingHost host(handle);
    // The emit runs on this same thread inside the call. With the status lock still held, the
    // snapshot taken there would ask for it a second time and the test could not finish normally.
    handle.mutate_and_broadcast(host, mutation::begin_check());
    EXPECT_EQ(host.seen.state, UpdateState::checking);
}

TEST(UpdatesHandleDeathTest, AMutationThatFailsPoisonsTheStatus) {
    // The block runs in a child process, so its death leaves the other tests alone. The exception
    // itself is caught; it is the later snapshot that must end the process, because the status may
    // be half changed: state is already checking when the throw comes.
    EXPECT_DEATH(
        {
            FakeHost host(std::nullopt);
            const UpdatesHandle handle(initial_status("1.0.0", "stable"));
            try {
                handle.mutate_and_broadcast(host, [](UpdateStatus& s) {
                    s.state = UpdateState::checking;
                    throw std::runtime_error("half-way");
                });
            } catch (const std::runtime_error&) {
            }
            handle.snapshot();
        },
        "^updates status mutex poisoned\n");
}

TEST(UpdatesHandle, AMutationThatFailsReachesItsCaller) {
    FakeHost host(std::nullopt);
    const UpdatesHandle handle(initial_status("1.0.0", "stable"));
    EXPECT_THROW(handle.mutate_and_broadcast(host, [](UpdateStatus&) { throw std::logic_error("bad"); }),
                 std::logic_error);
    // A mutation that throws emits nothing, so pages do not see a half-made change.
    EXPECT_TRUE(host.events().empty());
}

TEST(CheckLockThreads, TurnsAreTakenInTheOrderAsked) {
    const UpdatesHandle handle(initial_status("1.0.0", "stable"));
    std::vector<int> order;
    std::mutex order_lock;
    std::vector<std::thread> waiters;
    {
        // This turn is held while the four waiters queue up, and the closing brace gives it up.
        // The joins must come after that brace, since the waiters cannot finish before.
        auto first = handle.take_check_turn();
        for (int i = 0; i < 4; ++i) {
            waiters.emplace_back([&, i] {
                auto turn = handle.take_check_turn();
                // The number is pushed while the turn is still held, so the vector records the
                // order of the turns. The guard, declared later, is released first.
                std::lock_guard<std::mutex> guard(order_lock);
                order.push_back(i);
            });
            // The next one asks only once this one is queued.
            const uint64_t queued = static_cast<uint64_t>(i) + 1;
            if (!eventually([&] { return handle.check_lock().waiting() == queued; })) {
                ADD_FAILURE() << "waiter " << i << " never queued";
                // Leaving the loop instead of the test lets the joins below run; destroying a
                // thread that is still joinable would end the whole process.
                break;
            }
        }
        EXPECT_TRUE(order.empty()) << "nobody runs while the first holds the lock";
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(handle.check_lock().waiting(), 0u);
}

TEST(CheckLockThreads, OneHolderAtATimeAndAnExceptionReleases) {
    const UpdatesHandle handle(initial_status("1.0.0", "stable"));
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 50; ++round) {
                try {
                    auto turn = handle.take_check_turn();
                    const int now = ++inside;
                    int seen = most.load();
                    // Raises most to now unless it is already as high. A failed exchange loads the
                    // current value into seen, so the loop compares again with fresh data.
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                    --inside;
                    // inside is lowered before the throw, so the count stays right. The turn is
                    // given up by stack unwinding, which about a third of the rounds rely on.
                    if ((round + i) % 3 == 0) throw std::runtime_error("check failed");
                } catch (const std::runtime_error&) {
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(most.load(), 1);
    auto last = handle.take_check_turn();  // not left held by a failure
    EXPECT_EQ(handle.check_lock().waiting(), 0u);
}

TEST(UpdatesHandleThreads, ConcurrentPiecesAreAllCountedAndAnnounced) {
    FakeHost host(std::nullopt);
    const UpdatesHandle handle(initial_status("1.0.0", "stable"));
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            // Four threads times 250 pieces of 3 bytes make 3000 bytes and 1000 events. A lost
            // update would lower the first number, a skipped emit the second.
            for (int n = 0; n < 250; ++n) handle.mutate_and_broadcast(host, mutation::piece_received(3, 3000));
        });
    for (int n = 0; n < 100; ++n) EXPECT_LE(handle.snapshot().downloaded_bytes, 3000u);
    for (auto& t : threads) t.join();
    EXPECT_EQ(handle.snapshot().downloaded_bytes, 3000u);
    EXPECT_EQ(host.events().size(), 1000u);
}

}  // namespace
}  // namespace updates
