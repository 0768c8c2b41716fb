#include "platform_macos/focus_observer_gate.hpp"

#include <optional>

namespace platform_macos::focus_observer {

void EventGate::record(std::size_t lane, std::string_view label) {
    {
        auto state = state_.lock();
        state->gate.record(lane, label, sys::host::MonotonicClock::now());
        state->idle = false;
    }
    wake_.notify_all();
}

void EventGate::began_wait(State& state, bool idle) {
    ++state.waits;
    state.idle = idle;
    progress_.notify_all();
}

void EventGate::run(const std::function<void(RefreshBatch)>& emit) {
    for (;;) {
        std::optional<RefreshBatch> batch;
        {
            auto state = state_.lock();
            while (!batch) {
                if (state->closed) return;
                const auto due = state->gate.due_time();
                if (!due) {
                    began_wait(*state, true);
                    wake_.wait(state.native());
                    continue;
                }
                const auto now = sys::host::MonotonicClock::now();
                if (now < *due) {
                    // A new event or a spurious wake-up comes back here and
                    // recomputes the due time.
                    began_wait(*state, false);
                    sys::host::wait_slice(state.native(), wake_, *due);
                    continue;
                }
                batch = state->gate.take(now);
            }
        }
        emit(std::move(*batch));
    }
}

void EventGate::close() {
    state_.lock()->closed = true;
    wake_.notify_all();
}

bool EventGate::settle(std::chrono::milliseconds patience) {
    auto state = state_.lock();
    // Two begun waits after this point: the second began after a pass that
    // read the clock later than the caller's last move of it.
    const std::uint64_t target = state->waits + 2;
    return progress_.wait_for(state.native(), patience,
                              [&] { return state->closed || state->idle || state->waits >= target; });
}

std::uint32_t EventGate::pending() {
    return state_.lock()->gate.count();
}

EventGate& gate() {
    static auto* instance = new EventGate();
    return *instance;
}

}  // namespace platform_macos::focus_observer
