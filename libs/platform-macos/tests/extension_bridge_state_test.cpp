/*
 * Exercises the state that keeps reports from browser extensions, and the header checks of the
 * bridge. Reports are stored under a reporter id and stamped with the time; window bounds are then
 * matched against the recent ones to find the reporter. Learned profiles are kept in a second map
 * under the same ids. A manual clock drives ages, so the time limits are tested exactly and
 * without waiting. Where the public queries would hide an entry, tests lock the shared data and
 * look inside.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "manual_clock.hpp"
#include "platform_macos/extension_bridge.hpp"

namespace platform_macos::extension_bridge {
namespace {

using namespace std::chrono_literals;
using test::ManualClock;

ReportedWindow window(double left, double top, double width, double height) {
    return ReportedWindow{left, top, width, height, {}};
}

Report report(std::string id, std::vector<ReportedWindow> windows = {}) {
    return Report{std::move(id), std::move(windows)};
}

// Uses the default age limit, so reporters older than 45 s are missing here even while their
// entries are still stored.
std::vector<std::string> recent_ids(const SharedState& state) {
    std::vector<std::string> ids;
    for (const auto& r : state.recent_reports()) ids.push_back(r.reporter_id);
    return ids;
}

// The clock must stay declared before the state: members are built in that order, and the state's
// initializer calls the clock.
class BridgeState : public testing::Test {
protected:
    ManualClock clock;
    SharedState state{clock.clock()};
};

TEST_F(BridgeState, BoundsMatchWithinFourPointsOnEachValue) {
    // store_report() returns a reason when it refuses and nothing when it succeeds, so
    // ASSERT_FALSE here means "was stored".
    ASSERT_FALSE(state.store_report(report("work", {window(100.0, 50.0, 800.0, 600.0)})));
    struct Case {
        double x, y, w, h;
        bool match;
    };
    // The limit of 4 is inclusive and applies to each value on its own: all four may be off by 4
    // at once, as in 104, 46, 796, 604. One value beyond it is enough to reject, even by 0.0001.
    const Case cases[] = {
        {100, 50, 800, 600, true},  {104, 46, 796, 604, true},   {96, 54, 804, 596, true},
        {105, 50, 800, 600, false}, {100, 45, 800, 600, false},  {100, 50, 805, 600, false},
        {100, 50, 800, 595, false}, {104.5, 50, 800, 600, false}, {100, 50, 800, 604.0001, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.w << "," << c.h);
        EXPECT_EQ(state.reporter_for_bounds(c.x, c.y, c.w, c.h), c.match ? std::optional<std::string>("work") : std::nullopt);
    }
}

TEST_F(BridgeState, ReportsCountAsRecentForFortyFiveSecondsInclusive) {
    ASSERT_FALSE(state.store_report(report("work", {window(0, 0, 800, 600)})));
    clock.advance(45s);
    EXPECT_EQ(state.reporter_for_bounds(0, 0, 800, 600), "work") << "exactly 45 s still counts";
    EXPECT_EQ(recent_ids(state), std::vector<std::string>{"work"});
    clock.advance(1ns);
    EXPECT_EQ(state.reporter_for_bounds(0, 0, 800, 600), std::nullopt);
    EXPECT_TRUE(recent_ids(state).empty());
    EXPECT_EQ(state.recent_reports(60s).size(), 1u) << "a longer window still sees it: the entry is kept";
}

TEST_F(BridgeState, FindsTheMatchingWindowAmongSeveralReporters) {
    ASSERT_FALSE(state.store_report(report("a", {window(0, 0, 100, 100), window(10, 10, 300, 200)})));
    ASSERT_FALSE(state.store_report(report("b", {window(500, 500, 640, 480)})));
    EXPECT_EQ(state.reporter_for_bounds(10, 10, 300, 200), "a");
    EXPECT_EQ(state.reporter_for_bounds(501, 499, 640, 480), "b");
    EXPECT_EQ(state.reporter_for_bounds(250, 250, 50, 50), std::nullopt);
}

TEST_F(BridgeState, ASecondReportReplacesTheFirstWholeWithItsTime) {
    ASSERT_FALSE(state.store_report(report("work", {window(0, 0, 800, 600)})));
    clock.advance(30s);
    ASSERT_FALSE(state.store_report(report("work", {window(900, 0, 400, 300)})));
    EXPECT_EQ(state.reporter_for_bounds(0, 0, 800, 600), std::nullopt) << "the first report's windows are gone";
    // Had the second report kept the first one's time, it would be 70 s old and no longer found;
    // at 40 s it is still recent.
    clock.advance(40s);  // 70 s after the first, 40 s after the second
    EXPECT_EQ(state.reporter_for_bounds(900, 0, 400, 300), "work");
    const auto reports = state.recent_reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].reported_at, clock.now() - 40s);
}

TEST_F(BridgeState, AReportWithoutWindowsIsKeptWithItsTime) {
    ASSERT_FALSE(state.store_report(report("idle")));
    const auto reports = state.recent_reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].reporter_id, "idle");
    EXPECT_TRUE(reports[0].windows.empty());
    EXPECT_EQ(reports[0].reported_at, clock.now());
}

// The limit counts bytes and is inclusive. The refused report leaves nothing behind, so one entry
// remains.
TEST_F(BridgeState, ReporterIdsAreBoundedInLength) {
    EXPECT_FALSE(state.store_report(report(std::string(max_reporter_id_bytes, 'r'))));
    EXPECT_EQ(state.store_report(report(std::string(max_reporter_id_bytes + 1, 'r'))),
              std::string(reason_reporter_id_too_long));
    EXPECT_EQ(state.recent_reports().size(), 1u);
}

TEST_F(BridgeState, StaleReportersAreDroppedWhenAReportArrives) {
    ASSERT_FALSE(state.store_report(report("old")));
    clock.advance(46s);
    ASSERT_FALSE(state.store_report(report("new")));
    // The map is read directly because recent_reports() would leave out an entry 46 s old whether
    // or not it had been removed.
    auto data = state.data().lock();
    EXPECT_FALSE(data->reporters.contains("old"));
    EXPECT_TRUE(data->reporters.contains("new"));
}

TEST_F(BridgeState, AtTheCapTheReporterHeardLongestAgoMakesRoom) {
    // The 10 ms steps give each reporter a different time, so there is always one heard longest
    // ago. Together they must stay within 45 s, or early entries would be dropped as stale before
    // the cap is reached.
    for (std::size_t i = 0; i < max_reporters; ++i) {
        ASSERT_FALSE(state.store_report(report("r" + std::to_string(i))));
        clock.advance(10ms);
    }
    // r0 reports again, so r1 is now the one heard longest ago.
    ASSERT_FALSE(state.store_report(report("r0")));
    // The map is full, so a new id pushes out exactly one entry. r0 was stored first but has
    // reported since, which shows that the last report counts and not the first.
    ASSERT_FALSE(state.store_report(report("extra")));
    auto data = state.data().lock();
    EXPECT_EQ(data->reporters.size(), max_reporters);
    EXPECT_TRUE(data->reporters.contains("r0"));
    EXPECT_FALSE(data->reporters.contains("r1"));
    EXPECT_TRUE(data->reporters.contains("extra"));
}

TEST_F(BridgeState, LearnedProfilesAreReplacedAndLookedUp) {
    EXPECT_EQ(state.learned_profile("a"), std::nullopt);
    state.learn_profile("a", "Work");
    state.learn_profile("a", "Home");
    state.learn_profile("b", "Work");
    EXPECT_EQ(state.learned_profile("a"), "Home");
    EXPECT_EQ(state.learned_profile("b"), "Work");
}

// None of the "gone" ids has a stored report, so at the cap they are all removed together, not
// just one to make room. The report for "live" is stored first so that its id belongs to a known
// reporter.
TEST_F(BridgeState, LearnedProfilesOfVanishedReportersMakeRoomAtTheCap) {
    for (std::size_t i = 0; i < max_learned_profiles; ++i) state.learn_profile("gone" + std::to_string(i), "P");
    ASSERT_FALSE(state.store_report(report("live")));
    state.learn_profile("live", "Work");
    EXPECT_EQ(state.learned_profile("live"), "Work");
    EXPECT_EQ(state.learned_profile("gone0"), std::nullopt);
    EXPECT_EQ(state.data().lock()->learned_profiles.size(), 1u);
}

TEST_F(BridgeState, APoisonedMutexRefusesStoresAndFindsNothing) {
    ASSERT_FALSE(state.store_report(report("work", {window(0, 0, 800, 600)})));
    state.learn_profile("work", "Work");
    // The guard is destroyed while the exception unwinds, and that marks the mutex as poisoned.
    // From then on stores are refused with a reason and lookups come back empty, although the data
    // stored before is still there.
    try {
        auto data = state.data().lock();
        throw std::runtime_error("holder fails");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(state.store_report(report("other")), std::string(reason_state_poisoned));
    EXPECT_EQ(state.reporter_for_bounds(0, 0, 800, 600), std::nullopt);
    EXPECT_EQ(state.learned_profile("work"), std::nullopt);
    EXPECT_TRUE(state.recent_reports().empty());
    state.learn_profile("work", "Home");  // skipped, and no abort
    EXPECT_TRUE(state.data().is_poisoned());
}

TEST(BridgeCors, TheThreeHeaderLinesSplitAtTheirFirstColon) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Methods", "POST, OPTIONS"},
        {"Access-Control-Allow-Headers", "Content-Type"},
    };
    EXPECT_EQ(cors_headers(), expected);
}

TEST(BridgeGuard, HostMustBeTheLoopbackWithThePort) {
    struct Case {
        const char* host;
        bool allowed;
    };
    const Case cases[] = {
        {"127.0.0.1:47850", true},  {"localhost:47850", true},      {"LocalHost:47850", true},
        {"127.0.0.1", false},       {"localhost", false},           {"127.0.0.1:47851", false},
        {"127.0.0.1:047850", false}, {"evil.example:47850", false}, {"localhost.evil.example:47850", false},
        {"127.0.0.2:47850", false}, {"[::1]:47850", false},         {"", false},
        {":47850", false},          {"127.0.0.1:47850:47850", false},
    };
    for (const Case& c : cases) EXPECT_EQ(host_allowed(c.host, 47850), c.allowed) << c.host;
}

// An extension id is exactly 32 lowercase letters from a to p. An absent header is allowed, but
// one that is present and empty is not, so the two cases must stay distinct in the optional.
TEST(BridgeGuard, OriginMustBeAbsentOrAnExtension) {
    struct Case {
        std::optional<std::string_view> origin;
        bool allowed;
    };
    const Case cases[] = {
        {std::nullopt, true},
        {"chrome-extension://abcdefghijklmnopabcdefghijklmnop", true},
        {"chrome-extension://abcdefghijklmnopabcdefghijklmno", false},    // 31 letters
        {"chrome-extension://abcdefghijklmnopabcdefghijklmnopa", false},  // 33
        {"chrome-extension://abcdefghijklmnopabcdefghijklmnoz", false},   // z is no id letter
        {"chrome-extension://ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP", false},
        {"https://example.com", false},
        {"http://127.0.0.1:47850", false},
        {"null", false},
        {"", false},
        {"chrome-extension://", false},
    };
    for (const Case& c : cases) EXPECT_EQ(origin_allowed(c.origin), c.allowed) << c.origin.value_or("(absent)");
}

}  // namespace
}  // namespace platform_macos::extension_bridge
