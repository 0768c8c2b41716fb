#pragma once
// A small least-recently-used cache with look-up and eviction counters.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>

namespace switcher_core::lru_cache {

// Look-up and eviction counters of a cache.
struct CacheCounters {
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;
    std::uint64_t evictions = 0;

    bool operator==(const CacheCounters&) const = default;
};

// Least-recently-used cache. Every look-up and insertion takes a fresh tick;
// the entry with the smallest tick goes first. The caches are small, so the
// eviction scan is linear and no ordering structure sits beside the map.
// No locking of its own; the owner guards it.
template <typename Key, typename Value, typename Hash = std::hash<Key>>
class LruCache {
public:
    explicit LruCache(std::size_t capacity) : capacity_(capacity) {}

    // The stored value (valid until the next insertion), or null. Counts a hit
    // or a miss; a hit becomes the most recently used entry.
    Value* get(const Key& key) {
        ++tick_;
        auto it = entries_.find(key);
        if (it == entries_.end()) {
            ++counters_.misses;
            return nullptr;
        }
        it->second.first = tick_;
        ++counters_.hits;
        return &it->second.second;
    }

    // Looks without counting or refreshing.
    const Value* peek(const Key& key) const {
        auto it = entries_.find(key);
        return it == entries_.end() ? nullptr : &it->second.second;
    }

    // Stores the value, replacing one under the same key; a new key in a full
    // cache first evicts the least recently used entry.
    void insert(Key key, Value value) {
        ++tick_;
        auto it = entries_.find(key);
        if (it != entries_.end()) {
            it->second = {tick_, std::move(value)};
            return;
        }
        if (!entries_.empty() && entries_.size() >= capacity_) {
            auto oldest = entries_.begin();
            for (auto scan = entries_.begin(); scan != entries_.end(); ++scan) {
                if (scan->second.first < oldest->second.first) {
                    oldest = scan;
                }
            }
            entries_.erase(oldest);
            ++counters_.evictions;
        }
        entries_.emplace(std::move(key), std::pair<std::uint64_t, Value>{tick_, std::move(value)});
    }

    // Removes every entry whose key `keep` rejects; each removal counts as an
    // eviction. Returns how many were removed.
    template <typename Predicate>
    std::size_t retain(Predicate&& keep) {
        std::size_t removed = 0;
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (keep(std::as_const(it->first))) {
                ++it;
            } else {
                it = entries_.erase(it);
                ++removed;
            }
        }
        counters_.evictions += removed;
        return removed;
    }

    std::size_t size() const { return entries_.size(); }
    std::size_t capacity() const { return capacity_; }
    std::uint64_t tick() const { return tick_; }
    const CacheCounters& counters() const { return counters_; }

    // Reads the counters and sets them to zero.
    CacheCounters take_counters() { return std::exchange(counters_, CacheCounters{}); }

private:
    std::unordered_map<Key, std::pair<std::uint64_t, Value>, Hash> entries_;
    std::size_t capacity_;
    std::uint64_t tick_ = 0;
    CacheCounters counters_;
};

}  // namespace switcher_core::lru_cache
