#pragma once
// The window element cache: (pid, window number) -> the window's
// accessibility element, so that a window found once can be reached again
// for the cost of one validation.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_set>

#include "platform_macos/ax.hpp"
#include "platform_macos/sync.hpp"
#include "switcher_core/element_cache.hpp"

namespace platform_macos::window_cache {

// An owned, retained accessibility element that may move between threads;
// dropping it releases the element.
using SendElement = ax::Element;

struct Eviction {
    std::size_t removed = 0;
    std::size_t remaining = 0;
};

// Thread-safe: every operation takes the lock "window element cache".
class WindowCache {
public:
    // Stores a further reference to the element under (pid, number), releasing
    // any element stored there before.
    void remember(std::int32_t pid, std::uint32_t number, const SendElement& element);

    // The cached element when it still reports the same window number. An
    // element that fails validation is evicted (and logged). The validation
    // runs without the lock, so a hung application never blocks the cache.
    std::optional<SendElement> lookup(std::int32_t pid, std::uint32_t number);

    // Removes the entries of processes not in `live_pids` and, when
    // `live_numbers` is given, the entries whose window number is not in it.
    Eviction evict_stale(const std::unordered_set<std::int32_t>& live_pids,
                         const std::optional<std::unordered_set<std::uint32_t>>& live_numbers);

    std::size_t size();

private:
    sync::Mutex<switcher_core::element_cache::ElementCache<SendElement>> cache_{"window element cache"};
};

}  // namespace platform_macos::window_cache
