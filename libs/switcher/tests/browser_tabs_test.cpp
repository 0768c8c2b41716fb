// Tab listing requests on a hand-moved clock, with listing threads that run
// when the test says so.

#include "switcher/browser_tabs.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "macos_sim/control.hpp"

namespace switcher::browser_tabs {
namespace {

using namespace std::chrono_literals;
using sys::host::Instant;

// Drives ListingRequests through a clock and a thread starter handed to its constructor, so a test
// decides both the time and the moment a listing runs. A request that has to list puts a body into
// HeldThreads; running that body calls the lister, caches the grouped result and reports it with a
// generation, which the fixture appends to `delivered`. Tests then read `listings`, `delivered`
// and the waiting bodies to tell a new listing from an answer out of the cache. The last two tests
// leave the fixture: one uses real threads, the other the free functions with their shared cache
// and the simulator.
BrowserTab tab(std::string window, std::uint64_t index, std::string title) {
    BrowserTab t;
    t.browser_id = "com.google.Chrome";
    t.window_id = std::move(window);
    t.index = index;
    t.title = std::move(title);
    t.url = "https://example.com/" + t.title;
    return t;
}

// A clock the test moves; `on_read` runs once, at the given read.
struct TestClock {
    Instant now{std::chrono::seconds(1000)};
    int reads = 0;
    // `reads` is raised before the comparison, so -1 matches no read and means that no hook is
    // armed.
    int hook_at = -1;
    std::function<void()> hook;

    Instant read() {
        ++reads;
        // The hook is taken out before it is called, so it cannot run twice even if `reads` is set
        // back. It may read the clock itself, as a listing does, and `now` is returned only after
        // it ends.
        if (reads == hook_at && hook) std::exchange(hook, nullptr)();
        return now;
    }
};

// Listing threads that run only when the test runs them; a start can be made
// to fail as when the system has no thread to give.
struct HeldThreads {
    std::vector<std::function<void()>> bodies;
    // How many of the next starts throw. Each refused start uses up one and drops its body.
    int refuse = 0;

    void start(std::function<void()> body) {
        if (refuse > 0) {
            --refuse;
            // The exception type and code std::thread's own constructor uses when no thread can be
            // made.
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        bodies.push_back(std::move(body));
    }
    void run_all() {
        // The bodies are moved out first, so one that starts another listing appends to a fresh
        // vector and not to the one being walked. That new body waits for the next run_all.
        auto run = std::exchange(bodies, {});
        for (auto& body : run) body();
    }
};

// One report as the delivery callback got it. Listings are compared as pointers, so equality means
// the same shared object and not merely equal tabs.
struct Delivered {
    std::uint64_t generation;
    TabListing listing;
};

class ListingRequestsTest : public ::testing::Test {
protected:
    TestClock clock;
    HeldThreads threads;
    std::vector<Delivered> delivered;
    std::vector<BrowserTab> tabs = {tab("1", 1, "Inbox"), tab("1", 2, "News")};
    int listings = 0;
    // Declared after the members its callbacks use, so it is built last and destroyed first.
    ListingRequests requests{[this] { return clock.read(); },
                             [this](std::function<void()> body) { threads.start(std::move(body)); }};

    // Both callbacks may run long after this returns, inside run_all, so they capture only the
    // fixture. `tabs` is copied when the listing runs, not when it is asked for.
    void ask(std::uint64_t generation) {
        requests.request(
            [this] {
                ++listings;
                return tabs;
            },
            [this](std::uint64_t g, TabListing l) { delivered.push_back({g, std::move(l)}); }, generation);
    }
    // One listing run to its end at the current time.
    void list_once(std::uint64_t generation) {
        ask(generation);
        threads.run_all();
    }
};

TEST_F(ListingRequestsTest, AFirstRequestListsOnAThreadAndCachesTheGroupedListing) {
    EXPECT_FALSE(requests.cached_with_age());
    ask(3);
    EXPECT_TRUE(delivered.empty()) << "the worker's thread never lists";
    ASSERT_EQ(threads.bodies.size(), 1u);
    threads.run_all();

    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].generation, 3u);
    // Both tabs carry window id "1", so grouping turns two tabs into one window holding two.
    ASSERT_EQ(delivered[0].listing->size(), 1u);
    EXPECT_EQ((*delivered[0].listing)[0].tabs.size(), 2u);
    const auto cached = requests.cached_with_age();
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->listing, delivered[0].listing) << "the cache and the message share one listing";
    EXPECT_EQ(cached->age, 0ns);
}

TEST_F(ListingRequestsTest, AListingIsReusedWhileYoungerThanTenSeconds) {
    struct Case {
        std::chrono::nanoseconds later;
        bool from_cache;
    };
    // The limit itself is already too old: at 9999ms the listing is reused, at exactly 10s it is
    // not.
    const Case cases[] = {{0ns, true}, {400ms, true}, {9900ms, true}, {9999ms, true}, {10s, false}, {11s, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.later.count());
        // A new object for each case, so that neither the cache nor the last start time carries
        // over from the case before. The shared clock simply runs on.
        ListingRequests fresh_requests{[this] { return clock.read(); },
                                       [this](std::function<void()> body) { threads.start(std::move(body)); }};
        delivered.clear();
        listings = 0;
        fresh_requests.request([this] { ++listings; return tabs; },
                               [this](std::uint64_t g, TabListing l) { delivered.push_back({g, std::move(l)}); }, 1);
        threads.run_all();
        clock.now += c.later;

        const auto cached = fresh_requests.cached_with_age();
        EXPECT_EQ(cached.has_value(), c.from_cache);
        if (cached) {
            EXPECT_EQ(cached->age, c.later);
        }
        fresh_requests.request([this] { ++listings; return tabs; },
                               [this](std::uint64_t g, TabListing l) { delivered.push_back({g, std::move(l)}); }, 2);
        // A cached answer leaves no body waiting. In the 10s and 11s cases the last start is also
        // far enough back, so the second request puts one body here.
        EXPECT_EQ(threads.bodies.empty(), c.from_cache);
        if (c.from_cache) {
            ASSERT_EQ(delivered.size(), 2u) << "answered at once";
            EXPECT_EQ(delivered[1].generation, 2u);
            EXPECT_EQ(delivered[1].listing, delivered[0].listing);
        }
        threads.run_all();
        EXPECT_EQ(listings, c.from_cache ? 1 : 2);
    }
}

TEST_F(ListingRequestsTest, AListingStoredAfterNowCountsAsJustStored) {
    list_once(1);
    // The listing was stored at 1000s and the clock now says 995s. The plain difference would be
    // -5s; the age is held at zero, and the listing still counts as fresh.
    clock.now -= 5s;
    const auto cached = requests.cached_with_age();
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->age, 0ns);
}

TEST_F(ListingRequestsTest, RequestsWhileAListingRunsStartNothingAndShareItsResultUnderTheHighestGeneration) {
    ask(4);
    // More than the half second required between starts, so it is the running listing, and not
    // that interval, that keeps the next request from starting another.
    clock.now += 600ms;
    ask(6);
    // A lower generation after a higher one must not pull the report back: 4, 6, 5 is reported as
    // 6.
    ask(5);
    EXPECT_EQ(threads.bodies.size(), 1u);
    threads.run_all();
    EXPECT_EQ(listings, 1);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].generation, 6u);
}

TEST_F(ListingRequestsTest, AStartIsAtLeastHalfASecondAfterTheLast) {
    struct Case {
        std::chrono::nanoseconds after_start;
        bool starts;
    };
    // A last start that lies after now is too recent as well.
    const Case cases[] = {{499ms, false}, {500ms, true}, {-1s, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after_start.count());
        TestClock own;
        HeldThreads held;
        ListingRequests r{[&own] { return own.read(); },
                          [&held](std::function<void()> body) { held.start(std::move(body)); }};
        std::vector<std::uint64_t> got;
        auto ask_at = [&](std::uint64_t g) {
            r.request([] { return std::vector<BrowserTab>{}; },
                      [&got](std::uint64_t gen, TabListing) { got.push_back(gen); }, g);
        };
        ask_at(1);
        const Instant started = own.now;
        // The listing stores its result with a clock reading long past, so
        // only the start interval decides the next request.
        own.now = started - 30s;
        held.run_all();
        own.now = started + c.after_start;
        ask_at(2);
        // run_all emptied the vector, so its size counts only what the second request started.
        // That body is never run, which is why `got` holds generation 1 alone in every case.
        EXPECT_EQ(held.bodies.size(), c.starts ? 1u : 0u);
        EXPECT_EQ(got, std::vector<std::uint64_t>{1}) << "a stale listing is never handed out";
    }
}

TEST_F(ListingRequestsTest, ARequestSoonAfterAFinishedListingIsAnsweredFromTheCache) {
    list_once(1);
    clock.now += 200ms;
    // The answer comes inside the call itself, on the asking thread; no held body has to run for
    // it.
    ask(2);
    EXPECT_TRUE(threads.bodies.empty());
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[1].generation, 2u);
    EXPECT_EQ(delivered[1].listing, delivered[0].listing);
}

// The listing ends between the request's look at the cache and its look at
// the request state: it reports to the older generation, and the new request
// comes too soon to start another. The new session must still get it.
TEST_F(ListingRequestsTest, ARequestInTheGapBeforeAListingEndsIsAnsweredFromTheCache) {
    ask(1);
    ASSERT_EQ(threads.bodies.size(), 1u);
    // Keeps the second request within half a second of the first start, so it may not start a
    // listing of its own.
    clock.now += 100ms;
    // Reads: 1 before the cache check, 2 before the request state.
    clock.reads = 0;
    clock.hook_at = 2;
    clock.hook = [this] { threads.run_all(); };
    // At read 1 the cache is still empty. Read 2 runs the held listing, which fills the cache and
    // reports to generation 1. The request then finds nothing running and a start only 100ms old,
    // so it has to turn to the cache again. The listing runs on this same thread, so the request
    // must not hold a lock the listing needs while it reads the clock.
    ask(2);
    EXPECT_TRUE(threads.bodies.empty()) << "no second listing within half a second";
    EXPECT_EQ(listings, 1);
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].generation, 1u);
    EXPECT_EQ(delivered[1].generation, 2u);
    EXPECT_EQ(delivered[1].listing, delivered[0].listing);
}

TEST_F(ListingRequestsTest, AThreadThatCannotStartLeavesNoListingInFlight) {
    threads.refuse = 1;
    // The system_error must stay inside the request: if it escaped, the test would fail here.
    ask(1);
    EXPECT_TRUE(threads.bodies.empty());
    EXPECT_TRUE(delivered.empty());
    // At once, not half a second later: the failed start does not count.
    ask(2);
    ASSERT_EQ(threads.bodies.size(), 1u);
    threads.run_all();
    ASSERT_EQ(delivered.size(), 1u);
    // Generation 1 gets no report at all, neither at the failed start nor with the later listing.
    EXPECT_EQ(delivered[0].generation, 2u);
}

TEST_F(ListingRequestsTest, AFailingListerGivesAnEmptyListingThatIsCachedAndDelivered) {
    requests.request([]() -> std::vector<BrowserTab> { throw std::runtime_error("osascript vanished"); },
                     [this](std::uint64_t g, TabListing l) { delivered.push_back({g, std::move(l)}); }, 1);
    threads.run_all();
    ASSERT_EQ(delivered.size(), 1u);
    // A failed listing is reported as a pointer to an empty listing, not as a null one, so
    // receivers can dereference it either way.
    ASSERT_TRUE(delivered[0].listing);
    EXPECT_TRUE(delivered[0].listing->empty());
    ASSERT_TRUE(requests.cached_with_age());
    EXPECT_TRUE(requests.cached_with_age()->listing->empty());
    // Not left in flight: once the listing is stale, the next request lists again.
    clock.now += 10s;
    ask(2);
    EXPECT_EQ(threads.bodies.size(), 1u);
}

TEST_F(ListingRequestsTest, NoRunningBrowserGivesAnEmptyListingLikeAnyOther) {
    tabs.clear();
    list_once(1);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_TRUE(delivered[0].listing->empty());
    // An empty listing differs from having none: the cache holds a value, so this request is
    // answered without listing again.
    ask(2);
    ASSERT_EQ(delivered.size(), 2u) << "the empty listing is cached too";
    EXPECT_EQ(listings, 1);
}

TEST_F(ListingRequestsTest, AFailedDeliveryEndsTheListingQuietly) {
    // The exception must not leave the body. Here run_all would pass it on to the test; on a real
    // std::thread it would end the process.
    requests.request([this] { return tabs; }, [](std::uint64_t, TabListing) { throw std::runtime_error("gone"); }, 1);
    threads.run_all();
    // The result is kept although its delivery threw, so later requests can still be answered from
    // it.
    EXPECT_TRUE(requests.cached_with_age());
    clock.now += 10s;
    ask(2);
    EXPECT_EQ(threads.bodies.size(), 1u);
}

// Real threads: requests from several threads while a listing blocks; one
// listing runs and everyone who asked meanwhile is covered by its report.
TEST(ListingRequestsThreads, ConcurrentRequestsShareOneListing) {
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    std::vector<std::thread> started;
    std::mutex started_mutex;
    std::atomic<int> listings{0};
    std::atomic<std::uint64_t> reported{0};
    std::atomic<int> deliveries{0};
    ListingRequests requests{[] { return Instant(std::chrono::seconds(5)); },
                             [&](std::function<void()> body) {
                                 // The starter runs on whichever asking thread gets to start the
                                 // listing, so the vector needs its own lock.
                                 std::lock_guard lock(started_mutex);
                                 started.emplace_back(std::move(body));
                             }};
    auto lister = [&] {
        ++listings;
        std::unique_lock lock(mutex);
        // The predicate covers a listing thread that gets here only after `release` was set and
        // the notification has passed.
        cv.wait(lock, [&] { return release; });
        return std::vector<BrowserTab>{tab("7", 1, "One")};
    };
    auto delivery = [&](std::uint64_t g, TabListing) {
        reported = g;
        ++deliveries;
    };
    std::vector<std::thread> askers;
    // `g` is copied because the loop goes on changing it, while the lister and the delivery are
    // shared by reference and outlive every thread. Any of the four may be the one that starts the
    // listing.
    for (std::uint64_t g = 1; g <= 4; ++g) askers.emplace_back([&, g] { requests.request(lister, delivery, g); });
    // All four requests must have returned before the listing is released. Otherwise a late one
    // could find it finished, be answered from the cache and raise the delivery count. That the
    // joins return at all shows that a request does not wait for the listing.
    for (auto& t : askers) t.join();
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
    {
        std::lock_guard lock(started_mutex);
        // Joining the listing thread before the counters are read makes sure its delivery is
        // complete.
        for (auto& t : started) t.join();
        EXPECT_EQ(started.size(), 1u);
    }
    EXPECT_EQ(listings.load(), 1);
    EXPECT_EQ(deliveries.load(), 1);
    EXPECT_EQ(reported.load(), 4u);
}

// The program's path: the stand-in's browsers listed through its osascript
// tool, delivered to the worker's channel and kept in the program's cache.
TEST(RequestBrowserTabs, TheRunningBrowsersTabsReachTheWorkerAsBrowserTabsReady) {
    sim::reset();
    // The process id keeps test processes running side by side from sharing one socket path.
    const std::string socket = "/tmp/korvel-listing-test-" + std::to_string(::getpid()) + ".sock";
    const auto problem = sim::start_control_server(socket);
    ASSERT_FALSE(problem) << *problem;
    auto [sender, receiver] = worker::worker_channel();

    request_browser_tabs(sender, 7);
    auto got = receiver.recv_timeout(0ns);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls without blocking until something other than a timeout arrives. The minute is only a
    // bound, so that a lost message fails the test and does not hang it.
    while (std::holds_alternative<decltype(receiver)::TimedOut>(got) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
        got = receiver.recv_timeout(0ns);
    }
    // Stopped before the assertions, since a failing ASSERT returns at once and would skip it.
    sim::stop_control_server();
    ASSERT_TRUE(std::holds_alternative<worker::WorkerMessage>(got));
    auto* ready = std::get_if<worker::BrowserTabsReady>(&std::get<worker::WorkerMessage>(got));
    ASSERT_NE(ready, nullptr);
    EXPECT_EQ(ready->generation, 7u);
    ASSERT_TRUE(ready->listing);
    // The default desktop: three Chrome windows, then three Safari windows.
    std::vector<std::pair<std::string, std::size_t>> windows;
    // Only browser and tab count are kept, in listing order, so the comparison also fixes the
    // order of the windows.
    for (const auto& w : *ready->listing) windows.emplace_back(w.browser_id, w.tabs.size());
    const std::vector<std::pair<std::string, std::size_t>> expected = {
        {"com.google.Chrome", 3}, {"com.google.Chrome", 2}, {"com.google.Chrome", 1},
        {"com.apple.Safari", 2},  {"com.apple.Safari", 3},  {"com.apple.Safari", 1}};
    EXPECT_EQ(windows, expected);
    const auto cached = cached_with_age();
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->listing, ready->listing);
    sim::reset();
}

}  // namespace
}  // namespace switcher::browser_tabs
