#pragma once
// The host services this test program installs: a clock the tests move by
// hand, a main queue they drain and real child processes.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

#include "macos_sys/host/services.hpp"

namespace host_test {

class ManualClock final : public sys::host::Clock {
public:
    sys::host::Instant now() const noexcept override {
        return sys::host::Instant(std::chrono::nanoseconds(ns_.load(std::memory_order_acquire)));
    }
    void sleep_for(std::chrono::nanoseconds duration) override { advance(duration); }
    void wait_slice(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    sys::host::Instant deadline) override {
        if (now() >= deadline) return;
        {
            std::lock_guard guard(mutex_);
            waiters_.insert(&cv);
        }
        // A short real slice, so an advance between the check and the wait is never missed for long.
        cv.wait_for(lock, std::chrono::microseconds(200));
        std::lock_guard guard(mutex_);
        waiters_.erase(&cv);
    }
    void advance(std::chrono::nanoseconds duration) {
        ns_.fetch_add(duration.count(), std::memory_order_acq_rel);
        std::lock_guard guard(mutex_);
        for (auto* cv : waiters_) cv->notify_all();
    }

private:
    std::atomic<std::int64_t> ns_{1'000'000'000};
    std::mutex mutex_;
    std::set<std::condition_variable*> waiters_;
};

ManualClock& clock();
sys::host::DrainedMainQueue& main_queue();

}  // namespace host_test
