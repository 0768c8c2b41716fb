#pragma once
// The least-recently-used store of browser-tab thumbnails.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "switcher_core/image_ref.hpp"
#include "switcher_core/lru_cache.hpp"

namespace switcher_core::thumbnail_store {

// The program's store holds this many thumbnails.
inline constexpr std::size_t thumbnail_capacity = 200;

// A tab thumbnail's key; the same URL in two browsers gives two keys.
struct ThumbKey {
    std::string browser_id;
    std::string url;

    bool operator==(const ThumbKey&) const = default;
};

struct ThumbKeyHash {
    std::size_t operator()(const ThumbKey& key) const noexcept;
};

// Least-recently-used store of browser-tab thumbnails.
class ThumbnailStore {
public:
    explicit ThumbnailStore(std::size_t capacity) : cache_(capacity) {}

    // A copy of the stored image (sharing its bytes), or none.
    std::optional<image_ref::ImageRef> get(std::string_view browser_id, std::string_view url);
    void insert(ThumbKey key, image_ref::ImageRef image) { cache_.insert(std::move(key), std::move(image)); }

    // Removes every entry whose key `keep` rejects, counting evictions.
    template <typename Predicate>
    std::size_t retain(Predicate&& keep) {
        return cache_.retain(std::forward<Predicate>(keep));
    }

    std::size_t size() const { return cache_.size(); }
    std::size_t capacity() const { return cache_.capacity(); }
    std::uint64_t tick() const { return cache_.tick(); }
    const lru_cache::CacheCounters& counters() const { return cache_.counters(); }
    lru_cache::CacheCounters take_counters() { return cache_.take_counters(); }

private:
    lru_cache::LruCache<ThumbKey, image_ref::ImageRef, ThumbKeyHash> cache_;
};

}  // namespace switcher_core::thumbnail_store
