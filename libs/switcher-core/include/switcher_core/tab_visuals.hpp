#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "switcher_core/image_ref.hpp"

namespace switcher_core::tab_visuals {

inline constexpr std::size_t thumbnail_capacity = 200;
inline constexpr std::size_t favicon_capacity = 256;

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
    const CacheCounters& counters() const { return cache_.counters(); }
    CacheCounters take_counters() { return cache_.take_counters(); }

private:
    LruCache<ThumbKey, image_ref::ImageRef, ThumbKeyHash> cache_;
};

// The MIME type of encoded image bytes, recognised from their first bytes
// only (never from a name or a header the sender chose).
std::optional<std::string_view> sniff_image_mime(std::span<const std::uint8_t> bytes);
std::optional<std::string_view> sniff_image_mime(std::string_view bytes);

enum class FaviconUrlClass {
    Fetch,   // download it
    Inline,  // a data URL decoded on the spot
    Skip,    // never load it
};

// Largest data URL taken inline, counted from its comma: a 65,536-byte image
// in base64 plus the comma.
inline constexpr std::size_t max_inline_favicon_bytes = 87'389;
// Longest address that is ever downloaded.
inline constexpr std::size_t max_favicon_url_bytes = 2'048;

// Favicon addresses come from outside, so a download must never reach this
// machine or a private network.
FaviconUrlClass classify_favicon_url(std::string_view address);

// The host an http(s) address is judged by: after the scheme up to "/", "?"
// or "#", without an all-digit port, trailing dots removed, ASCII lower-cased.
// None when the address is refused before its host is looked at (other
// scheme, user information, bracketed IPv6 literal).
std::optional<std::string> favicon_url_host(std::string_view address);

// True when downloads from this host are allowed. Only plain DNS names and
// public dotted-decimal IPv4 addresses pass.
bool public_host(std::string_view host);

// The IPv4 address that the HTTP client's URL parser reads from a host: one
// to four dot-separated parts, each decimal, octal (leading 0) or hexadecimal
// (0x); the last part fills the remaining bytes. None when it reads a name.
std::optional<std::uint32_t> read_ipv4_host(std::string_view host);

// Loopback, private, shared, link-local, "this network" and broadcast.
bool is_private_ipv4(std::uint32_t address);

}  // namespace switcher_core::tab_visuals
