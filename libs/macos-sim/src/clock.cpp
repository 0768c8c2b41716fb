// The simulated monotonic clock and the waits that use it.
#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "macos_sim/control.hpp"
#include "macos_sys/host/clock.hpp"
#include "runtime.hpp"

namespace sim {

namespace {

// Waiters poll at this real-time interval, so an advance is never missed.
constexpr auto kPollSlice = std::chrono::microseconds(500);

class SimulatedClock final : public sys::host::Clock {
public:
    sys::host::Instant now() const noexcept override {
        return sys::host::Instant(std::chrono::nanoseconds(ns_.load(std::memory_order_acquire)));
    }

    void sleep_for(std::chrono::nanoseconds duration) override {
        // The sleeping thread spends the time: the whole simulated world moves on.
        advance(duration);
        std::this_thread::yield();
    }

    void wait_slice(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    sys::host::Instant deadline) override {
        if (now() >= deadline) return;
        {
            std::lock_guard guard(waiters_mutex_);
            waiters_.insert(&cv);
        }
        cv.wait_for(lock, kPollSlice);
        std::lock_guard guard(waiters_mutex_);
        waiters_.erase(&cv);
    }

    void advance(std::chrono::nanoseconds duration) {
        if (duration.count() <= 0) return;
        ns_.fetch_add(duration.count(), std::memory_order_acq_rel);
        std::lock_guard lock(waiters_mutex_);
        for (auto* cv : waiters_) cv->notify_all();
    }

private:
    // Starts at a plausible uptime so that no code mistakes zero for "unset".
    std::atomic<int64_t> ns_{1'000'000'000'000};
    std::mutex waiters_mutex_;
    std::set<std::condition_variable*> waiters_;
};

SimulatedClock& simulated() {
    static auto* c = new SimulatedClock();
    return *c;
}

}  // namespace

sys::host::Clock& clock() { return simulated(); }

void advance_clock(std::chrono::nanoseconds duration) { simulated().advance(duration); }

sys::host::Instant now() { return sys::host::MonotonicClock::now(); }

void advance(std::chrono::nanoseconds duration) { advance_clock(duration); }

}  // namespace sim
