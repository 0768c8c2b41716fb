#pragma once
// Dev tooling: how long the stand-in's own locks are waited for and held.
// Off unless the environment has KORVEL_SIM_LOCK_STATS (any value); then the
// control request "lock-stats" reports log2 histograms per lock and the
// calls that held a lock for a millisecond or more.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include <nlohmann/json_fwd.hpp>

namespace sim::lock_stats {

enum class Lock : std::uint8_t { World, Calls };
inline constexpr std::size_t kLocks = 2;

bool on() noexcept;
std::int64_t now_ns() noexcept;
void note_wait(Lock lock, std::int64_t ns) noexcept;
void note_hold(Lock lock, std::int64_t ns) noexcept;

// What this thread is doing, named in the long holds (the last platform call
// it entered, or a control request).
void set_label(const char* label) noexcept;
const char* label() noexcept;

nlohmann::ordered_json report(bool reset);

// A mutex that notes its waits and outermost holds when the stats are on.
template <class M>
class TimedMutex {
public:
    explicit TimedMutex(Lock which) : which_(which) {}
    TimedMutex(const TimedMutex&) = delete;
    TimedMutex& operator=(const TimedMutex&) = delete;

    void lock() {
        if (!on()) {
            mutex_.lock();
            return;
        }
        const std::int64_t asked = now_ns();
        mutex_.lock();
        if (depth_++ == 0) {
            held_since_ = now_ns();
            note_wait(which_, held_since_ - asked);
        }
    }

    bool try_lock() {
        if (!mutex_.try_lock()) return false;
        if (on() && depth_++ == 0) held_since_ = now_ns();
        return true;
    }

    void unlock() {
        if (on() && --depth_ == 0) note_hold(which_, now_ns() - held_since_);
        mutex_.unlock();
    }

private:
    M mutex_;
    Lock which_;
    // Touched only by the thread holding `mutex_`.
    unsigned depth_ = 0;
    std::int64_t held_since_ = 0;
};

}  // namespace sim::lock_stats
