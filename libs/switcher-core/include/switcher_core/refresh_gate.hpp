#pragma once
// The refresh gate: turns bursts of accessibility window events into few
// refresh requests.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace switcher_core::refresh_gate {

// One taken batch: the distinct labels joined by "+" and the number of events.
struct RefreshBatch {
    std::string labels;
    std::uint32_t count = 0;

    bool operator==(const RefreshBatch&) const = default;
};

// Lane 0 carries structure and focus events, lane 1 title changes. Every
// operation takes the current instant of `Clock`, a std::chrono clock (the
// seam's monotonic clock in the program, any clock in tests), so the caller
// owns the clock. No locking of its own; the owner guards it.
template <class Clock>
class RefreshGate {
public:
    using Instant = typename Clock::time_point;
    using Duration = typename Clock::duration;
    static constexpr std::size_t kLaneCount = 2;

    struct LaneState {
        std::optional<Instant> first_event;
        std::optional<Instant> deadline;
    };

    // Records one event; `lane` is 0 or 1 (anything else throws std::out_of_range).
    void record(std::size_t lane, std::string_view label, Instant now) {
        LaneState& state = lanes_.at(lane);
        if (!state.first_event) state.first_event = now;
        // Quiet period after the latest event, but never past max_wait after the first.
        state.deadline = std::min(now + quiet[lane], *state.first_event + max_wait);
        ++count_;
        if (std::find(labels_.begin(), labels_.end(), label) == labels_.end()) labels_.emplace_back(label);
    }

    // When the pending batch may be taken; none when nothing is pending.
    std::optional<Instant> due_time() const {
        std::optional<Instant> deadline;
        for (const LaneState& state : lanes_) {
            if (state.deadline && (!deadline || *state.deadline < *deadline)) deadline = state.deadline;
        }
        if (!deadline) return std::nullopt;
        if (last_emit_ && *last_emit_ + min_interval > *deadline) return *last_emit_ + min_interval;
        return deadline;
    }

    // Takes the pending batch of both lanes and starts the next one.
    RefreshBatch take(Instant now) {
        for (LaneState& state : lanes_) state = LaneState{};
        last_emit_ = now;
        RefreshBatch batch;
        for (std::size_t i = 0; i < labels_.size(); ++i) {
            if (i > 0) batch.labels += '+';
            batch.labels += labels_[i];
        }
        batch.count = count_;
        labels_.clear();
        count_ = 0;
        return batch;
    }

    const std::array<LaneState, kLaneCount>& lanes() const { return lanes_; }
    std::optional<Instant> last_emit() const { return last_emit_; }
    std::uint32_t count() const { return count_; }

    std::array<Duration, kLaneCount> quiet{std::chrono::duration_cast<Duration>(std::chrono::milliseconds(250)),
                                           std::chrono::duration_cast<Duration>(std::chrono::milliseconds(1500))};
    Duration max_wait{std::chrono::duration_cast<Duration>(std::chrono::seconds(3))};
    Duration min_interval{std::chrono::duration_cast<Duration>(std::chrono::milliseconds(500))};

private:
    std::vector<std::string> labels_;
    std::optional<Instant> last_emit_;
    std::array<LaneState, kLaneCount> lanes_{};
    std::uint32_t count_ = 0;
};

}  // namespace switcher_core::refresh_gate
