/*
 * Exercises a bounded thumbnail store keyed by browser and address. Inserts and lookups advance a
 * tick, and a lookup also renews its entry, so a full store drops the one unused for longest.
 * Counters record hits, misses and evictions; removal through retain adds to the evictions but
 * leaves hits, misses and the tick alone.
 */
#include "switcher_core/thumbnail_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace switcher_core::thumbnail_store {
namespace {

using image_ref::ImageRef;
using lru_cache::CacheCounters;
using namespace std::string_literals;

// Each call makes a separate buffer, so the equality checks against stored images rely on
// comparing contents.
ImageRef bytes_image(std::vector<std::uint8_t> data) { return ImageRef::bytes(std::move(data)); }

TEST(ThumbnailStore, KeysAreBrowserAndUrl) {
    ThumbnailStore store(thumbnail_capacity);
    store.insert({"com.google.Chrome", "https://a.example/"}, bytes_image({1}));
    store.insert({"com.brave.Browser", "https://a.example/"}, bytes_image({2}));
    EXPECT_EQ(store.size(), 2u);
    EXPECT_EQ(store.get("com.google.Chrome", "https://a.example/"), bytes_image({1}));
    EXPECT_EQ(store.get("com.brave.Browser", "https://a.example/"), bytes_image({2}));
    EXPECT_EQ(store.get("com.google.Chrome", "https://A.example/"), std::nullopt);
    EXPECT_EQ(store.get("com.google.chrome", "https://a.example/"), std::nullopt);
    // Lookups with another letter case in either part of the key miss, giving two hits and two
    // misses. The tick counts misses too: two inserts and four lookups make 6.
    EXPECT_EQ(store.counters(), (CacheCounters{2, 2, 0}));
    EXPECT_EQ(store.tick(), 6u);
}

TEST(ThumbnailStore, GetSharesTheStoredBytes) {
    ThumbnailStore store(2);
    store.insert({"b", "u"}, bytes_image({0x89, 0x50}));
    const auto first = store.get("b", "u");
    const auto second = store.get("b", "u");
    ASSERT_TRUE(first && second);
    ASSERT_NE(first->as_bytes(), nullptr);
    // Compares addresses, not contents: both lookups must hand out the same buffer.
    EXPECT_EQ(first->as_bytes()->get(), second->as_bytes()->get());
}

TEST(ThumbnailStore, EvictsTheLeastRecentlyUsedTab) {
    ThumbnailStore store(2);
    store.insert({"b", "1"}, bytes_image({1}));
    store.insert({"b", "2"}, bytes_image({2}));
    // Makes "1" more recent than "2", so inserting "3" into the full store pushes out "2".
    store.get("b", "1");
    store.insert({"b", "3"}, bytes_image({3}));
    EXPECT_TRUE(store.get("b", "1"));
    EXPECT_FALSE(store.get("b", "2"));
    EXPECT_TRUE(store.get("b", "3"));
    EXPECT_EQ(store.counters(), (CacheCounters{3, 1, 1}));
}

TEST(ThumbnailStore, RetainCountsRemovalsAsEvictionsOnly) {
    ThumbnailStore store(thumbnail_capacity);
    store.insert({"chrome", "https://kept/"}, bytes_image({1}));
    store.insert({"chrome", "https://closed/"}, bytes_image({2}));
    store.insert({"chrome", "https://closed-too/"}, bytes_image({3}));
    store.insert({"brave", "https://closed/"}, bytes_image({4}));
    store.get("chrome", "https://kept/");
    store.get("chrome", "https://missing/");
    const std::uint64_t tick = store.tick();

    // Keys for which the predicate returns true stay: the brave entry and the kept chrome address,
    // so two of four go.
    const std::size_t removed =
        store.retain([](const ThumbKey& key) { return key.browser_id != "chrome" || key.url == "https://kept/"; });

    EXPECT_EQ(removed, 2u);
    EXPECT_EQ(store.counters(), (CacheCounters{1, 1, 2}));
    EXPECT_EQ(store.tick(), tick);
    EXPECT_EQ(store.size(), 2u);
    EXPECT_TRUE(store.get("brave", "https://closed/"));
    EXPECT_FALSE(store.get("chrome", "https://closed/"));

    // The two lookups after retain turned {1, 1, 2} into {2, 2, 2}. Taking the counters also
    // resets them.
    EXPECT_EQ(store.take_counters(), (CacheCounters{2, 2, 2}));
    EXPECT_EQ(store.counters(), (CacheCounters{}));
}

}  // namespace
}  // namespace switcher_core::thumbnail_store
