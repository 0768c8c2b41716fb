#include "switcher_core/element_cache.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace switcher_core::element_cache {
namespace {

using std::chrono::milliseconds;

// A retained handle like the platform's element: copying retains, destroying
// releases; the ledger counts both per element name.
struct Ledger {
    std::map<std::string, int> retained;
    std::map<std::string, int> released;
    int alive(const std::string& name) { return retained[name] - released[name]; }
};

class Handle {
public:
    Handle(std::shared_ptr<Ledger> ledger, std::string name) : ledger_(std::move(ledger)), name_(std::move(name)) {
        ++ledger_->retained[name_];
    }
    Handle(const Handle& other) : ledger_(other.ledger_), name_(other.name_) { ++ledger_->retained[name_]; }
    Handle(Handle&& other) noexcept : ledger_(std::move(other.ledger_)), name_(std::move(other.name_)) {}
    Handle& operator=(const Handle& other) {
        Handle copy(other);
        std::swap(ledger_, copy.ledger_);
        std::swap(name_, copy.name_);
        return *this;
    }
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            release();
            ledger_ = std::move(other.ledger_);
            name_ = std::move(other.name_);
        }
        return *this;
    }
    ~Handle() { release(); }
    const std::string& name() const { return name_; }

private:
    void release() {
        if (ledger_) {
            ++ledger_->released[name_];
            ledger_.reset();
        }
    }
    std::shared_ptr<Ledger> ledger_;
    std::string name_;
};

class ElementCacheTest : public ::testing::Test {
protected:
    Handle make(const std::string& name) { return Handle(ledger, name); }
    std::shared_ptr<Ledger> ledger = std::make_shared<Ledger>();
    ElementCache<Handle> cache;
};

TEST_F(ElementCacheTest, ReplacingReleasesTheOldElementExactlyOnce) {
    cache.insert(10, 1, make("first"));
    cache.insert(10, 1, make("second"));
    EXPECT_EQ(ledger->alive("first"), 0);
    EXPECT_EQ(ledger->released["first"], ledger->retained["first"]);
    EXPECT_EQ(ledger->alive("second"), 1);
    ASSERT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.get(10, 1)->name(), "second");
}

TEST_F(ElementCacheTest, GetHandsOutAFurtherReferenceAndKeepsTheStoredOne) {
    cache.insert(10, 1, make("a"));
    {
        auto got = cache.get(10, 1);
        ASSERT_TRUE(got);
        EXPECT_EQ(ledger->alive("a"), 2);
    }
    EXPECT_EQ(ledger->alive("a"), 1);
    EXPECT_FALSE(cache.get(10, 2));
    EXPECT_FALSE(cache.get(11, 1));
}

TEST_F(ElementCacheTest, RemoveReleasesAndIgnoresMissingKeys) {
    cache.insert(10, 1, make("a"));
    cache.remove(10, 2);
    EXPECT_EQ(cache.size(), 1u);
    cache.remove(10, 1);
    EXPECT_TRUE(cache.empty());
    EXPECT_EQ(ledger->alive("a"), 0);
}

TEST_F(ElementCacheTest, KeysTellProcessesAndWindowsApart) {
    cache.insert(-1, 7, make("negative pid"));
    cache.insert(7, 0xFFFFFFFFu, make("max window"));
    cache.insert(7, 7, make("plain"));
    EXPECT_EQ(cache.get(-1, 7)->name(), "negative pid");
    EXPECT_EQ(cache.get(7, 0xFFFFFFFFu)->name(), "max window");
    EXPECT_EQ(cache.get(7, 7)->name(), "plain");
}

TEST_F(ElementCacheTest, EvictStale) {
    struct Case {
        const char* name;
        std::unordered_set<std::int32_t> live_pids;
        std::optional<std::unordered_set<std::uint32_t>> live_windows;
        std::vector<std::pair<std::int32_t, std::uint32_t>> kept;
    };
    const std::vector<Case> cases = {
        {"no live processes empties the cache", {}, std::nullopt, {}},
        {"no live processes with windows given", {}, std::unordered_set<std::uint32_t>{1, 2, 3}, {}},
        {"dead process goes", {10}, std::nullopt, {{10, 1}, {10, 2}}},
        {"window set prunes live process", {10, 20}, std::unordered_set<std::uint32_t>{2, 3}, {{10, 2}, {20, 3}}},
        {"empty window set removes all", {10, 20}, std::unordered_set<std::uint32_t>{}, {}},
        {"all live", {10, 20}, std::nullopt, {{10, 1}, {10, 2}, {20, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ElementCache<Handle> local;
        local.insert(10, 1, make("10/1"));
        local.insert(10, 2, make("10/2"));
        local.insert(20, 3, make("20/3"));
        const std::size_t removed = local.evict_stale(c.live_pids, c.live_windows);
        EXPECT_EQ(removed, 3 - c.kept.size());
        EXPECT_EQ(local.size(), c.kept.size());
        for (const auto& [pid, window] : c.kept) {
            EXPECT_TRUE(local.get(pid, window)) << pid << "/" << window;
        }
    }
    for (const char* name : {"10/1", "10/2", "20/3"}) {
        EXPECT_EQ(ledger->alive(name), 0) << name;
    }
}

TEST(TitleSuffix, Table) {
    struct Case {
        std::string title;
        std::string suffix;
    };
    const std::vector<Case> cases = {
        {"Inbox - Mail", " - Mail"},
        {"a - b - c", " - c"},
        {"Report", "Report"},
        {"a-b", "a-b"},
        {"", ""},
        {" - ", " - "},
        {"trailing - ", " - "},
        {"a -  - b", " - b"},
        {"Caf\xC3\xA9 \xE2\x80\x94 Mail", "Caf\xC3\xA9 \xE2\x80\x94 Mail"},  // an em dash is no separator
    };
    for (const Case& c : cases) {
        EXPECT_EQ(title_suffix(c.title), c.suffix) << '"' << c.title << '"';
    }
}

// The gate with an injected clock: instants are offsets from an arbitrary origin.
class RefreshGateTest : public ::testing::Test {
protected:
    static Instant at(int ms) { return Instant{} + std::chrono::hours(1) + milliseconds(ms); }
    RefreshGate gate;
};

TEST_F(RefreshGateTest, NothingRecordedHasNoDueTime) {
    EXPECT_FALSE(gate.due_time());
    EXPECT_EQ(gate.take(at(0)), (RefreshBatch{"", 0}));
    EXPECT_FALSE(gate.due_time());
}

TEST_F(RefreshGateTest, SingleStructureEventIsDueAfterTheQuietPeriod) {
    gate.record(0, "focus", at(0));
    EXPECT_EQ(gate.due_time(), at(250));
    EXPECT_EQ(gate.take(at(250)), (RefreshBatch{"focus", 1}));
    EXPECT_FALSE(gate.due_time());
}

TEST_F(RefreshGateTest, SteadyStreamIsCappedAtMaxWaitAfterTheFirstEvent) {
    for (int t = 0; t <= 4000; t += 200) {
        gate.record(0, "created", at(t));
        const Instant expected = std::min(at(t + 250), at(3000));
        ASSERT_EQ(gate.due_time(), expected) << "after event at " << t;
        if (t >= 3000) {
            break;
        }
    }
    EXPECT_EQ(gate.due_time(), at(3000));
}

TEST_F(RefreshGateTest, OneBatchCarriesBothLanes) {
    gate.record(1, "title", at(0));
    EXPECT_EQ(gate.due_time(), at(1500));
    gate.record(0, "focus", at(100));
    EXPECT_EQ(gate.due_time(), at(350));
    EXPECT_EQ(gate.take(at(350)), (RefreshBatch{"title+focus", 2}));
    EXPECT_FALSE(gate.lanes()[1].deadline);
    EXPECT_FALSE(gate.lanes()[1].first_event);
    EXPECT_FALSE(gate.due_time());
}

TEST_F(RefreshGateTest, RepeatedLabelAppearsOnceButCountsEveryEvent) {
    gate.record(0, "focus", at(0));
    gate.record(0, "focus", at(10));
    gate.record(0, "created", at(20));
    gate.record(0, "focus", at(30));
    EXPECT_EQ(gate.take(at(280)), (RefreshBatch{"focus+created", 4}));
}

TEST_F(RefreshGateTest, BurstOfTenFocusEventsIsOneRefresh) {
    for (int t = 0; t < 100; t += 10) {
        gate.record(0, "focus", at(t));
    }
    EXPECT_EQ(gate.due_time(), at(90 + 250));
    EXPECT_EQ(gate.take(at(340)), (RefreshBatch{"focus", 10}));
}

TEST_F(RefreshGateTest, MinIntervalSeparatesBatches) {
    gate.record(0, "focus", at(0));
    gate.take(at(250));
    gate.record(0, "focus", at(300));
    // Lane deadline 550 would be too soon after the emission at 250.
    EXPECT_EQ(gate.due_time(), at(750));
    gate.take(at(750));
    gate.record(0, "focus", at(2000));
    EXPECT_EQ(gate.due_time(), at(2250));
    EXPECT_EQ(gate.last_emit(), at(750));
}

TEST_F(RefreshGateTest, TitleLaneWaitsLongerAndIsStillBoundedByMaxWait) {
    for (int t = 0; t < 5000; t += 1000) {
        gate.record(1, "title", at(t));
    }
    // First event at 0: due at 3000 at the latest even though events keep coming.
    EXPECT_EQ(gate.due_time(), at(3000));
    EXPECT_EQ(gate.take(at(3000)), (RefreshBatch{"title", 5}));
}

TEST_F(RefreshGateTest, MaxWaitCountsFromTheFirstEventAfterATake) {
    gate.record(0, "focus", at(0));
    gate.take(at(250));
    for (int t = 1000; t <= 4200; t += 200) {
        gate.record(0, "focus", at(t));
    }
    EXPECT_EQ(gate.due_time(), at(4000));
}

TEST_F(RefreshGateTest, UnknownLaneIsRejected) {
    EXPECT_THROW(gate.record(2, "focus", at(0)), std::out_of_range);
    EXPECT_EQ(gate.count(), 0u);
    EXPECT_FALSE(gate.due_time());
}

}  // namespace
}  // namespace switcher_core::element_cache
