#pragma once
// The refresh gate the observers record into and the window-event thread
// waits on: one RefreshGate behind the lock "refresh gate", with its
// condition variable.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "macos_sys/host/clock.hpp"
#include "platform_macos/sync.hpp"
#include "switcher_core/refresh_gate.hpp"

namespace platform_macos::focus_observer {

using RefreshGate = switcher_core::refresh_gate::RefreshGate<sys::host::MonotonicClock>;
using switcher_core::refresh_gate::RefreshBatch;

// Lane 0: structure and focus events; lane 1: title changes.
inline constexpr std::size_t kStructureLane = 0;
inline constexpr std::size_t kTitleLane = 1;

class EventGate {
public:
    // Records one event at the current instant of the seam's clock and wakes
    // the waiting thread.
    void record(std::size_t lane, std::string_view label);

    // The window-event loop: waits on the seam's clock until the pending
    // batch is due, takes it and hands it to `emit` with the lock released.
    // Returns once the gate is closed.
    void run(const std::function<void(RefreshBatch)>& emit);
    // Ends `run`; the process-wide gate is never closed.
    void close();

    // For tests that move the clock themselves: blocks (at most `patience`
    // of real time) until the loop has looked at the clock as it is now,
    // emitting whatever that made due, and waits again. False when the
    // patience ran out.
    bool settle(std::chrono::milliseconds patience);
    // Events recorded since the last batch was taken.
    std::uint32_t pending();

private:
    struct State {
        RefreshGate gate;
        bool closed = false;
        std::uint64_t waits = 0;  // waits the loop has begun
        bool idle = false;        // waiting with nothing pending
    };
    void began_wait(State& state, bool idle);

    sync::Mutex<State> state_{"refresh gate"};
    std::condition_variable wake_;
    std::condition_variable progress_;
};

// The process-wide gate (`focus_observer::gate::GATE`).
EventGate& gate();

}  // namespace platform_macos::focus_observer
