// The simulated monotonic clock and the waits that use it.
#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "macos_sim/control.hpp"
#include "macos_sys/clock.hpp"
#include "runtime.hpp"

namespace sim {

namespace {

// Starts at a plausible uptime so that no code mistakes zero for "unset".
std::atomic<int64_t> clock_ns{1'000'000'000'000};

std::mutex waiters_mutex;
std::set<std::condition_variable*>& waiters() {
    static auto* w = new std::set<std::condition_variable*>();
    return *w;
}

// Waiters poll at this real-time interval, so an advance is never missed.
constexpr auto kPollSlice = std::chrono::microseconds(500);

}  // namespace

void advance_clock(std::chrono::nanoseconds duration) {
    if (duration.count() <= 0) return;
    clock_ns.fetch_add(duration.count(), std::memory_order_acq_rel);
    std::lock_guard lock(waiters_mutex);
    for (auto* cv : waiters()) cv->notify_all();
}

sys::Instant now() { return sys::MonotonicClock::now(); }

void advance(std::chrono::nanoseconds duration) { advance_clock(duration); }

}  // namespace sim

namespace sys {

MonotonicClock::time_point MonotonicClock::now() noexcept {
    return time_point(duration(sim::clock_ns.load(std::memory_order_acquire)));
}

void sleep_for(std::chrono::nanoseconds duration) {
    // The sleeping thread spends the time: the whole simulated world moves on.
    sim::advance_clock(duration);
    std::this_thread::yield();
}

void wait_slice(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Instant deadline) {
    if (MonotonicClock::now() >= deadline) return;
    {
        std::lock_guard guard(sim::waiters_mutex);
        sim::waiters().insert(&cv);
    }
    cv.wait_for(lock, sim::kPollSlice);
    std::lock_guard guard(sim::waiters_mutex);
    sim::waiters().erase(&cv);
}

}  // namespace sys
