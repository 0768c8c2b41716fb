/*
 * Checks the groundwork of the simulated platform: object lifetimes, string conversion, the
 * simulated clock and the run loop. Lifetime tests compare object counters taken before and after,
 * because the counters cover the whole process. Simulated time moves when platform calls are
 * charged, when code sleeps through the host seam, or when a test advances it, so its differences
 * can be compared exactly. In the threaded tests, real sleeps merely give another thread a chance
 * to act; the simulated clock decides when a wait is over.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "macos_sim/control.hpp"
#include "macos_sys/host/clock.hpp"
#include "macos_sys/macos_sys.hpp"
#include "test_util.hpp"

namespace {

TEST(SimObjects, RetainReleaseAndLeakCounting) {
    auto before = sim::object_stats();
    auto s = simtest::str("hello");
    EXPECT_EQ(sys::CFGetRetainCount(s.get()), 1);
    {
        // Copying the reference retains the object and leaving the block releases it, so the count
        // goes from 1 to 2 and back to 1.
        auto copy = s;
        EXPECT_EQ(sys::CFGetRetainCount(s.get()), 2);
    }
    EXPECT_EQ(sys::CFGetRetainCount(s.get()), 1);
    const void* values[] = {s.get()};
    auto array = sys::adopt(sys::CFArrayCreate(nullptr, values, 1, &sys::kCFTypeArrayCallBacks));
    EXPECT_EQ(sys::CFGetRetainCount(s.get()), 2) << "arrays retain their elements";
    // The two extra objects are the string and the array. Retaining the string raised its count
    // but made no new object.
    EXPECT_EQ(sim::object_stats().live, before.live + 2);
    // Dropping the array releases its element as well, which leaves the string with the one
    // reference that s.reset() then gives up.
    array.reset();
    s.reset();
    EXPECT_EQ(sim::object_stats().live, before.live);
}

TEST(SimObjects, DoubleReleaseAndUseAfterReleaseAreCaught) {
    auto before = sim::object_stats();
    // The pointer stays raw on purpose of the count: an adopting owner would add a release of its
    // own to the two made here.
    auto s = sys::CFStringCreateWithCString(nullptr, "x", sys::kCFStringEncodingUTF8);
    sys::CFRelease(s);
    sys::CFRelease(s);
    // Asking a released string for its length gives 0 and adds one to uses_after_release; it does
    // not crash the test.
    EXPECT_EQ(sys::CFStringGetLength(s), 0);
    auto after = sim::object_stats();
    EXPECT_EQ(after.double_releases, before.double_releases + 1);
    EXPECT_EQ(after.uses_after_release, before.uses_after_release + 1);
}

TEST(SimObjects, AutoreleasePoolsReleaseWhatTheyHold) {
    auto before = sim::object_stats().live;
    {
        sys::AutoreleasePool pool;
        // The array comes back autoreleased, so the test never releases it. It stays live until
        // the pool's destructor runs at the end of this block.
        auto apps = sys::NSWorkspace_runningApplications();
        EXPECT_GT(sys::CFArrayGetCount(apps), 0);
        EXPECT_GT(sim::object_stats().live, before);
    }
    EXPECT_EQ(sim::object_stats().live, before);
}

TEST(SimStrings, Utf8ConversionStopsAtUnitsWithoutAForm) {
    const sys::UniChar units[] = {u'a', 0xD83D, 0xDE00, 0xDC00, u'b'};  // a, U+1F600, lone low surrogate, b
    auto s = sys::adopt(sys::CFStringCreateWithCharacters(nullptr, units, 5));
    uint8_t buffer[32];
    sys::CFIndex used = 0;
    // The result counts UTF-16 units and `used` counts bytes: "a" is one unit and one byte, the
    // surrogate pair two units and four bytes, which makes 3 and 5. A loss byte of 0 means that
    // conversion stops at the lone surrogate and puts nothing in its place.
    EXPECT_EQ(sys::CFStringGetBytes(s.get(), sys::CFRangeMake(0, 5), sys::kCFStringEncodingUTF8, 0, false, buffer, 32,
                                    &used),
              3);
    EXPECT_EQ(used, 5);
    // Starting at the lone surrogate converts nothing, and the "b" behind it is not reached.
    EXPECT_EQ(sys::CFStringGetBytes(s.get(), sys::CFRangeMake(3, 2), sys::kCFStringEncodingUTF8, 0, false, buffer, 32,
                                    &used),
              0);
    // Only whole characters fit.
    EXPECT_EQ(sys::CFStringGetBytes(s.get(), sys::CFRangeMake(0, 3), sys::kCFStringEncodingUTF8, 0, false, buffer, 4,
                                    &used),
              1);
    // After "a", three of the four bytes are left. The pair needs four, so it is left out whole
    // and not cut.
    EXPECT_EQ(used, 1);
    // 0xC3 opens a two-byte UTF-8 sequence that the terminating zero cuts short, so creation fails
    // and there is nothing to release.
    EXPECT_EQ(sys::CFStringCreateWithCString(nullptr, "\xC3", sys::kCFStringEncodingUTF8), nullptr);
}

TEST(SimClock, CallsCostTimeAndSleepsSpendIt) {
    sim::reset();
    sim::set_call_cost("CGSMainConnectionID", std::chrono::milliseconds(3));
    auto start = sim::now();
    // The function is reached by name through lookup_symbol, and both its cost and its call count
    // are kept under that same name.
    reinterpret_cast<sys::CGSMainConnectionIDFn>(sys::lookup_symbol("CGSMainConnectionID"))();
    EXPECT_EQ(sim::now() - start, std::chrono::milliseconds(3));
    EXPECT_EQ(sim::call_count("CGSMainConnectionID"), 1u);
    start = sim::now();
    sys::host::sleep_for(std::chrono::seconds(45));
    EXPECT_EQ(sim::now() - start, std::chrono::seconds(45));

    auto token_cost = [] {
        uint8_t bytes[20] = {};
        auto data = sys::adopt(sys::CFDataCreate(nullptr, bytes, 20));
        auto create = reinterpret_cast<sys::AXUIElementCreateWithRemoteTokenFn>(
            sys::lookup_symbol("_AXUIElementCreateWithRemoteToken"));
        // The clock is read after the data object and the symbol lookup, so the difference holds
        // the cost of the create call and nothing else.
        auto before = sim::now();
        create(data.get());
        return sim::now() - before;
    };
    EXPECT_EQ(token_cost(), std::chrono::microseconds(20)) << "a plausible default";
    // A uniform cost overrides the default of 20 microseconds for this call, and the reset below
    // brings that default back.
    sim::set_uniform_call_cost(std::chrono::microseconds(7));
    EXPECT_EQ(token_cost(), std::chrono::microseconds(7));
    sim::reset();
    EXPECT_EQ(token_cost(), std::chrono::microseconds(20));
}

TEST(SimClockThreads, WaitsEndWhenTheClockPassesTheirDeadline) {
    std::mutex m;
    std::condition_variable cv;
    std::atomic<bool> done{false};
    auto deadline = sys::host::MonotonicClock::now() + std::chrono::seconds(45);
    std::thread waiter([&] {
        std::unique_lock lock(m);
        // The predicate never holds, so the wait can return only by passing its deadline, and it
        // reports that as false.
        EXPECT_FALSE(sys::host::wait_until(lock, cv, deadline, [] { return false; }));
        EXPECT_GE(sys::host::MonotonicClock::now(), deadline);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done.load()) << "real time alone does not end a wait";
    // This leaves the waiter one second short of its 45. The advance of one second further down
    // lands exactly on the deadline, which must be enough.
    sim::advance(std::chrono::seconds(44));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(done.load());
    sim::advance(std::chrono::seconds(1));
    waiter.join();
    EXPECT_TRUE(done.load());
}

// Every platform call advances the clock; one that leaves a waiter short of
// its deadline must not wake it (it did, once per call, for every waiter).
TEST(SimClockThreads, AdvancesShortOfADeadlineWakeNobody) {
    std::mutex m;
    std::condition_variable cv;
    std::atomic<int> looks{0};
    std::atomic<bool> stop{false};
    // The 300 advances of one microsecond below add up to 0.3 milliseconds, nowhere near an hour,
    // so none of them gives a reason to wake.
    const auto deadline = sys::host::MonotonicClock::now() + std::chrono::hours(1);
    std::thread waiter([&] {
        std::unique_lock lock(m);
        sys::host::wait_until(lock, cv, deadline, [&] {
            ++looks;
            return stop.load();
        });
    });
    while (looks.load() == 0) std::this_thread::yield();
    // Counting starts once the waiter has looked for the first time, so its check on entry is not
    // mistaken for a wake.
    const int before = looks.load();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 300; ++i) {
        sim::advance(std::chrono::microseconds(1));
        // Calls come a little apart, as from a thread at work.
        const auto next = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
        while (std::chrono::steady_clock::now() < next) {
        }
    }
    const auto spent = std::chrono::steady_clock::now() - start;
    const int woken = looks.load() - before;
    {
        // Setting stop under the waiter's mutex keeps the change from falling between its look at
        // the predicate and its going to sleep, where the notification would be missed.
        std::lock_guard lock(m);
        stop = true;
    }
    cv.notify_all();
    waiter.join();
    // Waiters look again every half millisecond of real time by themselves.
    const auto polls = std::chrono::duration_cast<std::chrono::microseconds>(spent).count() / 400 + 3;
    // At 20 microseconds apart, the advances take at least 6 milliseconds, which allows 6000 / 400
    // + 3 = 18 looks. One wake per advance would come to about 300. Dividing by 400 and not 500,
    // and adding 3, leaves room for uneven timing.
    EXPECT_LE(woken, polls) << "300 advances in " << std::chrono::duration<double, std::milli>(spent).count()
                            << " ms";
}

TEST(SimRunLoopThreads, SourcesRunOnTheirThreadAndStopEndsTheLoop) {
    struct Info {
        std::atomic<int> performed{0};
        std::thread::id on;
    } info;
    sys::CFRunLoopSourceContext context{0, &info, [](void* p) {
                                            auto* i = static_cast<Info*>(p);
                                            // The thread id is a plain field, so it is written
                                            // before the atomic counter goes up. The test reads it
                                            // after the join.
                                            i->on = std::this_thread::get_id();
                                            ++i->performed;
                                        }};
    auto source = sys::CFRunLoopSourceCreate(nullptr, 0, &context);
    std::atomic<sys::CFRunLoopRef> loop{nullptr};
    std::atomic<int> result{0};
    std::thread runner([&] {
        // The source is added before the loop is published, so a test thread that sees the pointer
        // can signal a source that is already attached.
        sys::CFRunLoopAddSource(sys::CFRunLoopGetCurrent(), source, sys::kCFRunLoopDefaultMode);
        loop = sys::CFRunLoopGetCurrent();
        // With the last argument false, handling a source does not end the run, and the timeout is
        // far away, so a result of "stopped" has to come from CFRunLoopStop.
        result = sys::CFRunLoopRunInMode(sys::kCFRunLoopDefaultMode, 1e6, false);
    });
    while (!loop.load()) std::this_thread::yield();
    sys::CFRunLoopSourceSignal(source);
    // Waits up to about a second of real time for the callback. Stopping the loop straight after
    // the signal could end it before the source was handled.
    for (int i = 0; i < 5000 && info.performed.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::microseconds(200));
    sys::CFRunLoopStop(loop.load());
    // The id has to be taken before the join, since a joined std::thread no longer identifies a
    // thread.
    auto runner_id = runner.get_id();
    runner.join();
    EXPECT_EQ(info.performed.load(), 1);
    EXPECT_EQ(info.on, runner_id);
    EXPECT_EQ(result.load(), sys::kCFRunLoopRunStopped);
    sys::CFRunLoopSourceInvalidate(source);
    sys::CFRelease(source);
}

}  // namespace
