// The simulated monotonic clock and the waits that use it.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "boosting_mutex.hpp"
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
        const std::int64_t due = deadline.time_since_epoch().count();
        if (ns_.load() >= due) return;
        {
            std::lock_guard guard(waiters_mutex_);
            waiters_.push_back(Waiter{&cv, due});
            earliest_.store(std::min(earliest_.load(), due));
        }
        // An advance that read the earliest deadline before it was stored
        // is seen here.
        if (ns_.load() < due) cv.wait_for(lock, kPollSlice);
        std::lock_guard guard(waiters_mutex_);
        const auto it = std::find_if(waiters_.begin(), waiters_.end(),
                                     [&](const Waiter& w) { return w.cv == &cv && w.due == due; });
        if (it != waiters_.end()) {
            *it = waiters_.back();
            waiters_.pop_back();
        }
        std::int64_t earliest = kNoWaiter;
        for (const Waiter& w : waiters_) earliest = std::min(earliest, w.due);
        earliest_.store(earliest);
    }

    // Every call of the stand-in advances the clock: without a waiter that
    // falls due, that costs no lock and wakes nobody.
    void advance(std::chrono::nanoseconds duration) {
        if (duration.count() <= 0) return;
        const std::int64_t now = ns_.fetch_add(duration.count()) + duration.count();
        if (now < earliest_.load()) return;
        std::lock_guard lock(waiters_mutex_);
        for (const Waiter& w : waiters_) {
            if (w.due <= now) w.cv->notify_all();
        }
    }

private:
    struct Waiter {
        std::condition_variable* cv;
        std::int64_t due;
    };
    static constexpr std::int64_t kNoWaiter = std::numeric_limits<std::int64_t>::max();

    // Starts at a plausible uptime so that no code mistakes zero for "unset".
    std::atomic<std::int64_t> ns_{1'000'000'000'000};
    // Taken by key threads as they wait and wake, so a real-time one is not
    // kept behind an ordinary holder.
    BoostingMutex<std::timed_mutex> waiters_mutex_;
    // Room for the usual waiters, so that a wait allocates nothing.
    std::vector<Waiter> waiters_ = [] {
        std::vector<Waiter> v;
        v.reserve(64);
        return v;
    }();
    std::atomic<std::int64_t> earliest_{kNoWaiter};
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
