/*
 * Collapses bursts of events into single refreshes. record sets a deadline per lane, due_time
 * reports when the earliest may fire, and take hands out the collected labels and count and starts
 * over. A separate helper cuts a title down to its last part.
 */
#include "switcher_core/element_cache.hpp"

#include <algorithm>

namespace switcher_core::element_cache {

void RefreshGate::record(std::size_t lane, std::string_view label, Instant now) {
    // Throws on an unknown lane, before the lane indexes the quiet periods.
    LaneState& state = lanes_.at(lane);
    if (!state.first_event) {
        state.first_event = now;
    }
    // Quiet period after the latest event, but never past max_wait after the first.
    state.deadline = std::min(now + quiet[lane], *state.first_event + max_wait);
    ++count_;
    if (std::find(labels_.begin(), labels_.end(), label) == labels_.end()) {
        labels_.emplace_back(label);
    }
}

std::optional<Instant> RefreshGate::due_time() const {
    std::optional<Instant> deadline;
    for (const LaneState& state : lanes_) {
        if (state.deadline && (!deadline || *state.deadline < *deadline)) {
            deadline = state.deadline;
        }
    }
    if (!deadline) {
        return std::nullopt;
    }
    // Batches keep at least min_interval apart, even when a lane is due sooner.
    if (last_emit_ && *last_emit_ + min_interval > *deadline) {
        return *last_emit_ + min_interval;
    }
    return deadline;
}

RefreshBatch RefreshGate::take(Instant now) {
    for (LaneState& state : lanes_) {
        state = LaneState{};
    }
    last_emit_ = now;
    RefreshBatch batch;
    for (std::size_t i = 0; i < labels_.size(); ++i) {
        if (i > 0) {
            batch.labels += '+';
        }
        batch.labels += labels_[i];
    }
    batch.count = count_;
    labels_.clear();
    count_ = 0;
    return batch;
}

// The separator is kept: "Inbox - Mail" gives " - Mail". A title without one comes back whole.
std::string title_suffix(std::string_view title) {
    const std::size_t at = title.rfind(" - ");
    if (at == std::string_view::npos) {
        return std::string(title);
    }
    return std::string(title.substr(at));
}

}  // namespace switcher_core::element_cache
