/*
 * Passes time reads, sleeps and timed waits to the installed clock, and implements one over
 * std::chrono::steady_clock. Its instants keep steady_clock's own count, so a deadline turns back
 * into a steady_clock time without an offset.
 */
#include "macos_sys/host/clock.hpp"

#include <thread>

#include "macos_sys/host/services.hpp"

namespace sys::host {

MonotonicClock::time_point MonotonicClock::now() noexcept { return clock().now(); }

void sleep_for(std::chrono::nanoseconds duration) { clock().sleep_for(duration); }

void wait_slice(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Instant deadline) {
    clock().wait_slice(lock, cv, deadline);
}

Instant SteadyClock::now() const noexcept {
    return Instant(std::chrono::duration_cast<MonotonicClock::duration>(
        std::chrono::steady_clock::now().time_since_epoch()));
}

void SteadyClock::sleep_for(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

// May return before the deadline, on a notify or a spurious wake-up, so the caller must test its
// condition again.
void SteadyClock::wait_slice(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Instant deadline) {
    // Both clocks count from the same epoch (see now()).
    cv.wait_until(lock, std::chrono::steady_clock::time_point(
                            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                deadline.time_since_epoch())));
}

}  // namespace sys::host
