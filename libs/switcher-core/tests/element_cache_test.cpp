/*
 * Checks that the element cache keeps its reference counts balanced, by storing handles that log
 * retains and releases in a ledger owned by the fixture. The tests insert handles under a pid and
 * window pair, then read the ledger to see which references survive replacement, lookup, removal
 * and eviction. Moving a handle passes its reference on without touching the counts, so the
 * balance does not depend on how often the cache moves its values.
 */
#include "switcher_core/element_cache.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace switcher_core::element_cache {
namespace {

// A retained handle like the platform's element: copying retains, destroying
// releases; the ledger counts both per element name.
struct Ledger {
    std::map<std::string, int> retained;
    std::map<std::string, int> released;
    // Indexing adds a zero entry for an unknown name, so the result is then 0; this is also why
    // the method cannot be const.
    int alive(const std::string& name) { return retained[name] - released[name]; }
};

class Handle {
public:
    Handle(std::shared_ptr<Ledger> ledger, std::string name) : ledger_(std::move(ledger)), name_(std::move(name)) {
        ++ledger_->retained[name_];
    }
    Handle(const Handle& other) : ledger_(other.ledger_), name_(other.name_) { ++ledger_->retained[name_]; }
    // The moved-from ledger_ becomes null, which makes the later release() of that object a no-op.
    // Without that, one retain would be matched by two releases.
    Handle(Handle&& other) noexcept : ledger_(std::move(other.ledger_)), name_(std::move(other.name_)) {}
    Handle& operator=(const Handle& other) {
        // The copy retains the new name first; after the swaps its destructor releases the old
        // one. Self-assignment therefore counts one up and one down.
        Handle copy(other);
        std::swap(ledger_, copy.ledger_);
        std::swap(name_, copy.name_);
        return *this;
    }
    Handle& operator=(Handle&& other) noexcept {
        // On self-move, release() would drop the ledger before it could be taken over.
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
        // One reference is the stored handle, the other is got, which ends with this block.
        EXPECT_EQ(ledger->alive("a"), 2);
    }
    EXPECT_EQ(ledger->alive("a"), 1);
    // A hit needs both halves of the key: here the window differs, below the pid.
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
    // As 32-bit patterns, -1 and 0xFFFFFFFF are equal, so the first two keys hold the same halves
    // in swapped places. A key that mixed the halves symmetrically would confuse them.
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
        // nullopt leaves windows out of the decision; an empty set means that no window is live,
        // so everything goes.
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
        // For live pids 10 and 20 with windows 2 and 3, only 10/1 goes: 3 - 2 kept = 1 removed.
        EXPECT_EQ(removed, 3 - c.kept.size());
        EXPECT_EQ(local.size(), c.kept.size());
        for (const auto& [pid, window] : c.kept) {
            EXPECT_TRUE(local.get(pid, window)) << pid << "/" << window;
        }
    }
    // The local caches are gone by now, so evicted and kept handles from all cases must balance to
    // zero.
    for (const char* name : {"10/1", "10/2", "20/3"}) {
        EXPECT_EQ(ledger->alive(name), 0) << name;
    }
}

}  // namespace
}  // namespace switcher_core::element_cache
