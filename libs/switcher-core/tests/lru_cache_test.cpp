/*
 * Checks which entries an LruCache keeps, what it counts and when it evicts. Short scripts of
 * inserts, gets and peeks run against small caches, and the kept keys, the counters and the tick
 * are compared afterwards. Two further tests look at the stored values and at a cache of 200
 * entries.
 */
#include "switcher_core/lru_cache.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace switcher_core::lru_cache {
namespace {

// Runs a script of cache operations: "i:k" inserts k (value = the step
// number), "g:k" gets, "p:k" peeks.
std::set<std::string> run_script(LruCache<std::string, int>& cache, const std::vector<std::string>& script) {
    // Goes up for inserts alone, so the values are 1, 2, 3 in insert order, whatever reads stand
    // between.
    int step = 0;
    for (const std::string& op : script) {
        const std::string key = op.substr(2);
        switch (op[0]) {
            case 'i': cache.insert(key, ++step); break;
            case 'g': cache.get(key); break;
            case 'p': cache.peek(key); break;
            default: ADD_FAILURE() << "bad op " << op;
        }
    }
    std::set<std::string> kept;
    // Looks with peek, which leaves counters, tick and order as they were; with get, the checks
    // the caller makes next would see five more reads. A kept key outside a to e would not be
    // noticed.
    for (const char* k : {"a", "b", "c", "d", "e"}) {
        if (cache.peek(k) != nullptr) kept.insert(k);
    }
    return kept;
}

TEST(LruCache, EvictionOrderAndCounters) {
    struct Case {
        const char* name;
        std::size_t capacity;
        std::vector<std::string> script;
        std::set<std::string> kept;
        CacheCounters counters;
        // One step for each insert and each get, hit or miss, and none for a peek.
        std::uint64_t tick;
    };
    // The counters are hits, misses and evictions. In "several evictions" c pushes out a, the get
    // saves b, d pushes out c and e pushes out b: 1 hit and 3 evictions, while 5 inserts plus 1
    // get make tick 6.
    const std::vector<Case> cases = {
        {"fills up to capacity", 3, {"i:a", "i:b", "i:c"}, {"a", "b", "c"}, {0, 0, 0}, 3},
        {"new key evicts the oldest insertion", 3, {"i:a", "i:b", "i:c", "i:d"}, {"b", "c", "d"}, {0, 0, 1}, 4},
        {"a read protects an entry", 3, {"i:a", "i:b", "i:c", "g:a", "i:d"}, {"a", "c", "d"}, {1, 0, 1}, 5},
        {"a write protects an entry", 3, {"i:a", "i:b", "i:c", "i:a", "i:d"}, {"a", "c", "d"}, {0, 0, 1}, 5},
        {"re-inserting a key never evicts", 3, {"i:a", "i:b", "i:c", "i:b", "i:b"}, {"a", "b", "c"}, {0, 0, 0}, 5},
        {"a miss counts and advances the tick", 2, {"i:a", "g:z", "g:z"}, {"a"}, {0, 2, 0}, 3},
        {"peek neither counts nor protects", 2, {"i:a", "i:b", "p:a", "i:c"}, {"b", "c"}, {0, 0, 1}, 3},
        {"several evictions", 2, {"i:a", "i:b", "i:c", "g:b", "i:d", "i:e"}, {"d", "e"}, {1, 0, 3}, 6},
        {"capacity one", 1, {"i:a", "g:a", "i:b", "g:a"}, {"b"}, {1, 1, 1}, 4},
        {"capacity zero still holds the latest", 0, {"i:a", "i:b"}, {"b"}, {0, 0, 1}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LruCache<std::string, int> cache(c.capacity);
        EXPECT_EQ(run_script(cache, c.script), c.kept);
        EXPECT_EQ(cache.counters(), c.counters);
        EXPECT_EQ(cache.tick(), c.tick);
    }
}

TEST(LruCache, GetReturnsTheStoredValueAndInsertReplacesIt) {
    LruCache<std::string, std::string> cache(256);
    EXPECT_EQ(cache.get("u"), nullptr);
    cache.insert("u", "first");
    cache.insert("u", "second");
    ASSERT_NE(cache.get("u"), nullptr);
    EXPECT_EQ(*cache.get("u"), "second");
    *cache.get("u") = "changed in place";
    EXPECT_EQ(*cache.peek("u"), "changed in place");
    EXPECT_EQ(cache.size(), 1u);
    // The three hits are the gets after the inserts, and the miss is the very first get. The peek
    // adds nothing, and taking the counters sets them back to zero.
    EXPECT_EQ(cache.take_counters(), (CacheCounters{3, 1, 0}));
    EXPECT_EQ(cache.counters(), (CacheCounters{}));
}

TEST(LruCache, FullCacheOfTwoHundredDropsTheLeastRecentlyUsed) {
    LruCache<int, int> cache(200);
    for (int i = 0; i < 200; ++i) cache.insert(i, i);
    // Touch everything except 57, in an order that leaves 57 the oldest.
    for (int i = 199; i >= 0; --i) {
        if (i != 57) cache.get(i);
    }
    cache.insert(57, -1);  // existing key: no eviction
    EXPECT_EQ(cache.counters().evictions, 0u);
    cache.insert(1000, 1000);  // evicts 199, the oldest read after 57 was rewritten
    EXPECT_EQ(cache.counters().evictions, 1u);
    EXPECT_EQ(cache.size(), 200u);
    EXPECT_EQ(cache.peek(199), nullptr);
    EXPECT_NE(cache.peek(57), nullptr);
    EXPECT_NE(cache.peek(1000), nullptr);
}

}  // namespace
}  // namespace switcher_core::lru_cache
