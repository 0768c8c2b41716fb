#pragma once
// The monotonic clock that all code with time budgets, time-outs and waits
// uses. The program installs the clock (see services.hpp): the running
// program a real one, tests the stand-in's simulated one, which moves only
// when a test advances it, when a platform call charges its cost or when a
// thread sleeps; so budgets and time-outs are deterministic in tests.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace sys::host {

// A std::chrono clock over the installed Clock.
struct MonotonicClock {
    using rep = int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<MonotonicClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;
};
using Instant = MonotonicClock::time_point;

// What a clock implementer provides.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() const noexcept = 0;
    // Lets `duration` pass for the calling thread.
    virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
    // Waits on `cv` (whose mutex `lock` holds) until notified or `deadline`
    // passes, whichever comes first; may also return spuriously.
    virtual void wait_slice(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Instant deadline) = 0;
};

// The installed clock's operations.
void sleep_for(std::chrono::nanoseconds duration);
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

// The real monotonic clock: sleeps and waits take real time.
class SteadyClock final : public Clock {
public:
    Instant now() const noexcept override;
    void sleep_for(std::chrono::nanoseconds duration) override;
    void wait_slice(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Instant deadline) override;
};

}  // namespace sys::host
