#pragma once
// The element cache: windows found once, kept for the next activation.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_set>
#include <utility>

namespace switcher_core::element_cache {

// Windows found once (enumeration, observer callback, background scan) keyed by
// (process id, window number), so activation need not search for them again.
// Owns its elements: a stored element lives until it is replaced, removed or
// evicted. No locking of its own; the owner guards it.
template <typename Element>
class ElementCache {
public:
    using Key = std::pair<std::int32_t, std::uint32_t>;

    void insert(std::int32_t pid, std::uint32_t window, Element element) {
        auto [it, inserted] = entries_.try_emplace(Key{pid, window}, std::move(element));
        if (!inserted) {
            // Move-assign so the replaced element is released exactly once.
            it->second = std::move(element);
        }
    }

    // A further reference to the stored element (a copy), or none.
    std::optional<Element> get(std::int32_t pid, std::uint32_t window) const {
        auto it = entries_.find(Key{pid, window});
        if (it == entries_.end()) {
            return std::nullopt;
        }
        return it->second;
    }

    void remove(std::int32_t pid, std::uint32_t window) { entries_.erase(Key{pid, window}); }

    // Removes entries of processes not in `live_pids` (all of them when it is
    // empty) and, when `live_windows` is given, entries whose window number is
    // not in it. Returns how many were removed.
    std::size_t evict_stale(const std::unordered_set<std::int32_t>& live_pids,
                            const std::optional<std::unordered_set<std::uint32_t>>& live_windows = std::nullopt) {
        std::size_t removed = 0;
        for (auto it = entries_.begin(); it != entries_.end();) {
            const auto& [pid, window] = it->first;
            const bool stale = !live_pids.contains(pid) || (live_windows && !live_windows->contains(window));
            if (stale) {
                it = entries_.erase(it);
                ++removed;
            } else {
                ++it;
            }
        }
        return removed;
    }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

private:
    std::map<Key, Element> entries_;
};

}  // namespace switcher_core::element_cache
