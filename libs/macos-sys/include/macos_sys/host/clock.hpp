#pragma once
// The monotonic clock that all code with time budgets, time-outs and waits
// uses. On the stand-in Mac it is simulated: it moves only when a test
// advances it, when a platform call charges its cost, or when a thread
// sleeps; so budgets and time-outs are deterministic.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace sys {

struct MonotonicClock {
    using rep = int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<MonotonicClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};
using Instant = MonotonicClock::time_point;

// Lets `duration` pass for the calling thread.
void sleep_for(std::chrono::nanoseconds duration);

// Waits on `cv` (whose mutex `lock` holds) until notified or `deadline`
// passes, whichever comes first; may also return spuriously.
void wait_slice(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Instant deadline);

// Waits until `pred` holds or the clock reaches `deadline`; returns `pred()`.
template <class Pred>
bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Instant deadline, Pred pred) {
    while (!pred()) {
        if (MonotonicClock::now() >= deadline) return pred();
        wait_slice(lock, cv, deadline);
    }
    return true;
}

template <class Rep, class Period, class Pred>
bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
              std::chrono::duration<Rep, Period> timeout, Pred pred) {
    return wait_until(lock, cv, MonotonicClock::now() + std::chrono::duration_cast<MonotonicClock::duration>(timeout),
                      pred);
}

}  // namespace sys
