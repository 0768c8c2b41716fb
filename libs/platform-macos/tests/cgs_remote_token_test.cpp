/*
 * Finds windows on other Spaces by building remote tokens for successive element ids and checks
 * how far each kind of lookup goes and what it remembers. A lookup draws on two stores: a cache of
 * elements, which costs no token, and recorded element ids, which cost one; only then does it
 * search id by id. A single-window search has a smaller time budget than a batch scan, and both
 * also stop at a fixed id limit. The tests count token creations and simulated time to tell which
 * of these paths was taken.
 */
#include "platform_macos/cgs_remote_token.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "enumerate_scene.hpp"
#include "platform_macos/window_id.hpp"

namespace cgs = platform_macos::cgs;
using namespace enumerate_scene;

namespace {

constexpr int kPid = 5000601;

// One application with windows on other Spaces at chosen element ids.
class RemoteToken : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    json windows = json::array();
    // Ids 40 and 50 lie within reach of a single-window search, while 30000 needs the batch
    // budget. The tests depend on that gap.
    windows.push_back(with_element(window(1001, "Near", {2}), 40));
    windows.push_back(with_element(window(1002, "Far", {2}), 30000));
    windows.push_back(with_element(window(1003, "Other", {3}), 50));
    load(json::array({app(kPid, "com.example.editor", "Editor", windows)}));
      sim::clear_calls();
  }

  static json with_element(json w, int element_id) {
    w["element_id"] = element_id;
    return w;
  }

  // One token is created per element id tried, so this count is the length of a search: 0 means
  // the element cache answered, 1 a recorded id.
  static size_t tokens() { return sim::call_count("_AXUIElementCreateWithRemoteToken"); }

  std::optional<cgs::SendElement> by_token(std::uint32_t number) {
    return cgs::window_by_remote_token(platform->window_cache, platform->candidate_ids, kPid, number);
  }
  std::map<std::uint32_t, cgs::SendElement> scan(const std::set<std::uint32_t>& numbers) {
    return cgs::window_map_by_remote_token_scan(platform->window_cache, platform->candidate_ids, kPid, numbers);
  }
  std::optional<std::uint64_t> candidate(std::uint32_t number) {
    return cgs::candidate_id(platform->candidate_ids, kPid, number);
  }
  // Drops every cached element, as an enumeration that finds no process does.
  void forget_elements() { platform->window_cache.evict_stale({}, std::nullopt); }

  // googletest builds a new fixture for each test, so neither cached elements nor recorded ids
  // carry over.
  std::unique_ptr<platform_macos::state::PlatformState> platform = fresh_state();
};

std::optional<std::uint32_t> number_of(const cgs::SendElement& e) {
  return platform_macos::window_id::window_number(e.get());
}

}  // namespace

TEST(RemoteTokenLayout, LittleEndianFields) {
  // Distinct byte values make a swapped or shifted byte visible. The pid fills bytes 0 to 3, bytes
  // 4 to 7 stay zero, 8 to 11 are fixed, and the id fills 12 to 19, lowest byte first.
  const auto t = cgs::remote_token(0x01020304, 0x1122334455667788ull);
  const cgs::RemoteToken expected = {0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0, 0x6f, 0x63, 0x6f, 0x63,
                                     0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(t, expected);
  // A negative pid keeps its two's-complement bytes.
  EXPECT_EQ(cgs::remote_token(-2, 0)[0], 0xfe);
  // -2 is 0xFFFFFFFE, so the first byte is 0xFE and the fourth 0xFF.
  EXPECT_EQ(cgs::remote_token(-2, 0)[3], 0xff);
}

TEST_F(RemoteToken, SearchRecordsTheIdAndLaterLookupsGetCheaper) {
  auto found = by_token(1001);
  ASSERT_TRUE(found);
  EXPECT_EQ(number_of(*found), 1001u);
  EXPECT_EQ(candidate(1001), 40u);
  EXPECT_EQ(platform->window_cache.size(), 1u);
  // Passing elements collected nothing else: a single-window search stops at its window.
  EXPECT_FALSE(candidate(1003));

  sim::clear_calls();
  ASSERT_TRUE(by_token(1001));
  EXPECT_EQ(tokens(), 0u) << "served from the element cache";

  // Empties only the element cache; the recorded id of window 1001 stays and brings the next
  // lookup down to one token.
  forget_elements();
  sim::clear_calls();
  ASSERT_TRUE(by_token(1001));
  EXPECT_EQ(tokens(), 1u) << "served by the recorded element id";
}

TEST_F(RemoteToken, SingleSearchStopsAtItsBudgetAndABatchReachesFurther) {
  auto start = sim::now();
  EXPECT_FALSE(by_token(1002));
  const double single = elapsed_ms(start);
  EXPECT_GE(single, 250.0);
  EXPECT_LT(single, 260.0);
  // A search that runs out of time must leave no id behind, or the next lookup would start from a
  // wrong one.
  EXPECT_FALSE(candidate(1002));

  // Element id 30000 takes a batch's longer budget to reach.
  start = sim::now();
  auto map = scan({1002});
  EXPECT_LT(elapsed_ms(start), 800.0);
  ASSERT_EQ(map.count(1002), 1u);
  EXPECT_EQ(candidate(1002), 30000u);
  // Every acceptable window passed on the way was collected too.
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(candidate(1003), 50u);

  // Shows that an id learned by a batch serves single lookups too: window 1002, out of reach
  // above, now takes one token.
  forget_elements();
  sim::clear_calls();
  ASSERT_TRUE(by_token(1002));
  EXPECT_EQ(tokens(), 1u);
}

TEST_F(RemoteToken, CachedElementWithAnotherSubroleIsNotReturnedButStaysCached) {
  ASSERT_TRUE(by_token(1001));
  sim::AxValueSpec floating;
  floating.type = sim::AxValueSpec::Type::String;
  floating.text = u"AXFloatingWindow";
  sim::set_ax_attribute(1001, "AXSubrole", floating);
  // The element still belongs to window 1001, but its subrole is no longer accepted. That refuses
  // the result without evicting the entry, unlike a closed window.
  EXPECT_FALSE(by_token(1001));
  EXPECT_EQ(platform->window_cache.size(), 1u);
}

TEST_F(RemoteToken, ClosedWindowIsEvictedAndTheSearchGoesOn) {
  ASSERT_TRUE(by_token(1001));
  sim::close_window(1001);
  sim::clear_calls();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(by_token(1001));
  const auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("korvel[element-cache]: evicted pid=5000601 wid=1001 (cached element failed validation)\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(platform->window_cache.size(), 0u);
  // Trying the recorded id accounts for one token, so a count above 1 can only come from the
  // search that follows.
  EXPECT_GT(tokens(), 1u) << "the recorded id failed, so the search ran";
}

TEST_F(RemoteToken, BatchWithEverythingCachedSkipsTheScan) {
  // The scan ends once both targets are found at ids 40 and 50, so window 1002 at 30000 is not
  // among the results.
  ASSERT_EQ(scan({1001, 1003}).size(), 2u);
  sim::clear_calls();
  ::testing::internal::CaptureStderr();
  const auto map = scan({1001, 1003});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "korvel[element-cache]: pid=5000601 targets=2 hits=2 misses=0 (scan skipped)\n");
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(tokens(), 0u);
}

TEST_F(RemoteToken, BatchUsesRecordedIdsBeforeSearching) {
  ASSERT_EQ(scan({1001, 1003}).size(), 2u);
  forget_elements();
  sim::clear_calls();
  ::testing::internal::CaptureStderr();
  const auto map = scan({1001, 1003});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "korvel[element-cache]: pid=5000601 targets=2 hits=0 misses=2\n");
  EXPECT_EQ(map.size(), 2u);
  // One token per recorded id, 40 and 50, with no ids tried in between.
  EXPECT_EQ(tokens(), 2u);
}

TEST_F(RemoteToken, EmptyBatchRunsItsWholeBudgetAndLogsNothing) {
  // At 100 microseconds a token, 800 ms allow at most 8000 tokens, well short of id 30000. With no
  // targets the scan has nothing to complete, so it runs until the budget is spent.
  sim::set_call_cost("_AXUIElementCreateWithRemoteToken", 100us);  // reach 30000 only in part
  const auto start = sim::now();
  ::testing::internal::CaptureStderr();
  const auto map = scan({});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_GE(elapsed_ms(start), 800.0);
  EXPECT_EQ(map.size(), 2u);  // 1001 and 1003; 1002 lies beyond the budget
}

TEST_F(RemoteToken, ClockThatNeverMovesCannotKeepASearchGoing) {
  sim::reset();
  load(json::array({app(kPid, "com.example.editor", "Editor", json::array({window(1001, "Near", {2})}))}));
  // With free calls the simulated clock stands still and no time budget can run out, so the id
  // limit alone has to end the search. Window 4242 does not exist, which rules out an early stop.
  sim::set_uniform_call_cost(0ns);
  sim::clear_calls();
  const auto start = sim::now();
  EXPECT_FALSE(by_token(4242));
  EXPECT_EQ(sim::now(), start);
  EXPECT_EQ(tokens(), cgs::kSearchElementIdLimit);
  sim::clear_calls();
  EXPECT_EQ(scan({4242}).size(), 1u);  // 1001, unrequested
  EXPECT_EQ(tokens(), cgs::kSearchElementIdLimit);
}

TEST_F(RemoteToken, HungProcessCostsTheShortTimeOutNotTheSystemDefault) {
  sim::set_unresponsive(kPid, true);
  const auto start = sim::now();
  EXPECT_FALSE(by_token(1001));
  // Each token's first call waits 0.25 s; the search stops once 250 ms have gone.
  EXPECT_LT(elapsed_ms(start), 600.0);
  // At least one full wait must pass, and the upper bound leaves room for two waits of 250 ms but
  // not for a third.
  EXPECT_GE(elapsed_ms(start), 250.0);
}

TEST_F(RemoteToken, WithoutAccessibilityNothingIsAcceptable) {
  sim::set_accessibility(false);
  EXPECT_FALSE(by_token(1001));
  EXPECT_TRUE(scan({1001}).empty());
  // Refused elements must not reach the cache, where they could answer a later lookup.
  EXPECT_EQ(platform->window_cache.size(), 0u);
}

class RemoteTokenThreads : public RemoteToken {};

// Several threads resolving, remembering and looking up at once.
TEST_F(RemoteTokenThreads, ConcurrentResolution) {
  sim::reset();
  json windows = json::array();
  for (int i = 0; i < 6; ++i) windows.push_back(window(2000 + i, "W" + std::to_string(i), {2}));
  load(json::array({app(kPid, "com.example.editor", "Editor", windows)}));
  std::atomic<int> found{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        // Threads start one window apart and wrap after six, so they keep meeting on the same
        // windows. Thread 3 in round 4 asks for 2000 + 7 % 6 = 2001.
        const auto n = static_cast<std::uint32_t>(2000 + (t + round) % 6);
        // Another thread may empty the cache between these two calls, so the returned element has
        // to stay usable without its cache entry.
        if (auto e = by_token(n); e && number_of(*e) == n) ++found;
        if (round % 2 == 0) found += static_cast<int>(scan({n}).count(n));
        if (round == 3) forget_elements();
      }
    });
  }
  for (auto& th : threads) th.join();
  // Four threads make five single lookups each, and a scan in rounds 0, 2 and 4: 20 + 12 = 32. An
  // eviction may make a lookup slower but must never make it fail.
  EXPECT_EQ(found.load(), 4 * 5 + 4 * 3);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(candidate(static_cast<std::uint32_t>(2000 + i)));
}
