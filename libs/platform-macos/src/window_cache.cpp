/*
 * Keeps accessibility elements by process id and window number, and hands one out only after
 * asking it again which window it stands for. The lock covers the map calls alone: lookup lets go
 * of it while it queries the element, then takes it again to evict.
 */
#include "platform_macos/window_cache.hpp"

#include <string>
#include <utility>

#include "log_text.hpp"
#include "platform_macos/window_id.hpp"

namespace platform_macos::window_cache {

void WindowCache::remember(std::int32_t pid, std::uint32_t number, const SendElement& element) {
    SendElement copy = element;  // retained before the lock is taken
    cache_.lock()->insert(pid, number, std::move(copy));
}

std::optional<SendElement> WindowCache::lookup(std::int32_t pid, std::uint32_t number) {
    std::optional<SendElement> element = cache_.lock()->get(pid, number);
    if (!element) return std::nullopt;
    const auto reported = window_id::window_number(element->get());
    // A failed query counts as a mismatch, so it evicts just as a different number does.
    if (reported && *reported == number) return element;
    {
        auto guard = cache_.lock();
        // Another thread may have stored a fresh element meanwhile; keep that one.
        const auto current = guard->get(pid, number);
        if (current && current->get() == element->get()) guard->remove(pid, number);
    }
    log_text::emit("korvel[element-cache]: evicted pid=" + std::to_string(pid) + " wid=" + std::to_string(number) +
                   " (cached element failed validation)");
    return std::nullopt;
}

Eviction WindowCache::evict_stale(const std::unordered_set<std::int32_t>& live_pids,
                                  const std::optional<std::unordered_set<std::uint32_t>>& live_numbers) {
    // Held across both calls so that removed and remaining describe the same moment.
    auto guard = cache_.lock();
    Eviction e;
    e.removed = guard->evict_stale(live_pids, live_numbers);
    e.remaining = guard->size();
    return e;
}

std::size_t WindowCache::size() { return cache_.lock()->size(); }

}  // namespace platform_macos::window_cache
