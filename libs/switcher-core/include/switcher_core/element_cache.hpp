#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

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

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// One taken batch: the distinct labels joined by "+" and the number of events.
struct RefreshBatch {
    std::string labels;
    std::uint32_t count = 0;

    bool operator==(const RefreshBatch&) const = default;
};

// Coalesces bursts of accessibility window events into few refresh requests.
// Lane 0 carries structure and focus events, lane 1 title changes. Every
// operation takes the current instant, so the caller owns the clock.
class RefreshGate {
public:
    static constexpr std::size_t kLaneCount = 2;

    struct LaneState {
        std::optional<Instant> first_event;
        std::optional<Instant> deadline;
    };

    RefreshGate() = default;

    // Records one event; `lane` is 0 or 1 (anything else throws std::out_of_range).
    void record(std::size_t lane, std::string_view label, Instant now);

    // When the pending batch may be taken; none when nothing is pending.
    std::optional<Instant> due_time() const;

    // Takes the pending batch of both lanes and starts the next one.
    RefreshBatch take(Instant now);

    const std::array<LaneState, kLaneCount>& lanes() const { return lanes_; }
    std::optional<Instant> last_emit() const { return last_emit_; }
    std::uint32_t count() const { return count_; }

    std::array<Duration, kLaneCount> quiet{std::chrono::milliseconds(250), std::chrono::milliseconds(1500)};
    Duration max_wait{std::chrono::seconds(3)};
    Duration min_interval{std::chrono::milliseconds(500)};

private:
    std::vector<std::string> labels_;
    std::optional<Instant> last_emit_;
    std::array<LaneState, kLaneCount> lanes_{};
    std::uint32_t count_ = 0;
};

// The part of a window title from its last " - " (separator included) to the
// end, or the whole title when it has none.
std::string title_suffix(std::string_view title);

}  // namespace switcher_core::element_cache
